// The Google connection routes through the route table: status from memory, the setting or the
// credential store; disconnection; a whole connect with the recording opener as the browser and
// the local stand-in as Google; the private file when there is no Secret Service.
#include "desktop/google/google_oauth.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/sources/source_kinds.hpp"
#include "desktop/tests/google/google_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <future>

namespace google_routes_test {

using namespace google_tests;
using json = nlohmann::json;

/// Counts the reads of the store it wraps.
class CountingStore final : public platform::credentials::Store {
public:
    // Each lookup counts, whether it finds an entry or not, and writes and removals do not. With
    // nothing stored, one status call makes two reads; with a token under the current service name
    // it makes one, so a second read follows a miss on the first.
    Result<std::optional<std::string>> load(std::string_view service,
                                            std::string_view user) override {
        ++loads;
        return inner->load(service, user);
    }
    Result<void> store(std::string_view service, std::string_view user,
                       std::string_view secret) override {
        return inner->store(service, user, secret);
    }
    Result<void> remove(std::string_view service, std::string_view user) override {
        return inner->remove(service, user);
    }
    // The table test puts "rt" into the store in its second and third cases and expects nothing
    // stored in the fourth, so memory_store() has to give each CountingStore a fresh, empty store.
    std::shared_ptr<platform::credentials::Store> inner = platform::credentials::memory_store();
    int loads = 0;
};

/// A migrated database with `setting` (when given), its state and route table.
class Server {
public:
    // The order matters: the home and XDG_RUNTIME_DIR are set first, then the setting goes into
    // the database, and the state and routes are built last over that finished database. Without a
    // setting no row is written, which setting() reports as "<unset>".
    explicit Server(std::optional<std::string> setting = std::nullopt) {
        server_tests::test_home();
        env_.set("XDG_RUNTIME_DIR", runtime_.path().string());
        if (setting) db_.set("google_connected", *setting);
        created_.emplace(db_.create());
        router_.emplace(server::build_router(created_->state));
    }
    // Refusals also arrive with status 200 and are told apart by "ok" in the body. A body that is
    // not JSON becomes a discarded value instead of an exception, so the caller's comparison fails
    // and the status check above it shows the raw text.
    json call(const std::string& method, const std::string& path) {
        auto res = server_tests::call(*router_, method, path);
        EXPECT_EQ(res.status, 200) << path << ": " << res.body;
        return json::parse(res.body, nullptr, false);
    }
    // "<unset>" means that the row is missing, "?" that the read gave no value at all. Neither can
    // be mistaken for the stored "0" or "1".
    std::string setting() {
        return created_->state.hooks().get_setting("google_connected", "<unset>").value_or("?");
    }
    server::AppState& app() { return *created_->state.app(); }
    const server::ServerState& state() { return created_->state; }

private:
    // Members are destroyed from the bottom up: the routes go before the state they were built
    // from, the state before its database, and the environment before the temporary folder that
    // XDG_RUNTIME_DIR names.
    testing_support::TempDir runtime_;
    testing_support::ScopedEnv env_;
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

const json CONNECTED = {{"ok", true}, {"connected", true}};
const json DISCONNECTED = {{"ok", true}, {"connected", false}};

TEST(GoogleRoutes, StatusFromMemoryTheSettingOrTheStore) {
    struct Case {
        const char* name;
        std::optional<std::string> setting;
        std::optional<std::string> stored; ///< the refresh token kept beforehand
        json answer;
        int loads; ///< reads of the store by the first call
        // The setting after the first call. Where the store had to decide, the outcome is written
        // back, so a missing row becomes "1" or "0" and "yes" is replaced by "0".
        const char* written;
    };
    // "1" and "0" decide without a read, even where the store says the opposite: "0" beside a
    // stored "rt" still answers disconnected with 0 loads. A missing or unknown setting falls
    // through to the store.
    const Case cases[] = {
        {"the setting wins over an empty store", "1", std::nullopt, CONNECTED, 0, "1"},
        {"setting 0 with a stored token", "0", "rt", DISCONNECTED, 0, "0"},
        {"no setting, a stored token", std::nullopt, "rt", CONNECTED, 1, "1"},
        {"no setting, nothing stored", std::nullopt, std::nullopt, DISCONNECTED, 2, "0"},
        {"an unknown setting", "yes", std::nullopt, DISCONNECTED, 2, "0"},
    };
    for (const Case& c : cases) {
        auto counting = std::make_shared<CountingStore>();
        platform::credentials::set_store_for_tests(counting);
        if (c.stored) {
            ASSERT_TRUE(
                counting->inner->store(server::GOOGLE_KEYCHAIN_SERVICE, "default", *c.stored));
        }
        // A new server for each case, because the answer kept in memory by the previous one would
        // otherwise decide this one.
        Server server(c.setting);
        EXPECT_EQ(server.call("GET", "/google/status"), c.answer) << c.name;
        EXPECT_EQ(counting->loads, c.loads) << c.name;
        EXPECT_EQ(server.setting(), c.written) << c.name;
        // Later answers come from memory.
        EXPECT_EQ(server.call("GET", "/google/status"), c.answer) << c.name;
        // The count is unchanged after the second call: a case that needed two reads still shows
        // 2, not 4.
        EXPECT_EQ(counting->loads, c.loads) << c.name;
        // Takes the counting store out again. Tests further down that use NoSessionBus depend on
        // the system's own store being in effect.
        platform::credentials::set_store_for_tests(nullptr);
    }
}

TEST(GoogleRoutes, StatusMovesAnEntryUnderTheOlderName) {
    MemoryCredentials credentials;
    // The token lies under the older name alone, so the status call has to find it there, copy it
    // to the current name, delete the old entry and say so on stderr.
    ASSERT_TRUE(credentials.store->store(server::OLD_KEYCHAIN_SERVICE, "default", "rt"));
    Server server;
    testing::internal::CaptureStderr();
    EXPECT_EQ(server.call("GET", "/google/status"), CONNECTED);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[wrenlo] migrated the Google refresh token to io.vuda.Wrenlo.google-photos"),
              std::string::npos);
    EXPECT_EQ(*credentials.store->load(server::GOOGLE_KEYCHAIN_SERVICE, "default"), "rt");
    // The outer dereference unwraps the result of the read, the check looks at the optional
    // inside: the read must succeed and find nothing.
    EXPECT_FALSE(*credentials.store->load(server::OLD_KEYCHAIN_SERVICE, "default"));
}

// Both service names are filled so that the disconnect at the end has two entries to remove.
// Leaving the older one would let a later lookup migrate it back and reconnect the account.
TEST(GoogleRoutes, ImportsOffRefuseStatusAndConnectButNotDisconnect) {
    MemoryCredentials credentials;
    RecordingOpener opener;
    ASSERT_TRUE(credentials.store->store(server::GOOGLE_KEYCHAIN_SERVICE, "default", "rt"));
    ASSERT_TRUE(credentials.store->store(server::OLD_KEYCHAIN_SERVICE, "default", "rt0"));
    Server server("1");
    server::set_import_on(server.state(), source::SourceKind::google, false);
    const json refusal = {{"ok", false}, {"error", "google_import_disabled"}};
    EXPECT_EQ(server.call("GET", "/google/status"), refusal);
    EXPECT_EQ(server.call("POST", "/google/connect"), refusal);
    // Still empty although the setting is "1": the refusal comes before the connection state is
    // worked out or cached.
    EXPECT_FALSE(server.app().google_connected.get());
    EXPECT_FALSE(opener.opened());

    // An access token placed by hand, so that the disconnect has something in memory to drop.
    server.app().google_token.set(server::AccessToken{"at", 99});
    EXPECT_EQ(server.call("POST", "/google/disconnect"), json({{"ok", true}}));
    EXPECT_EQ(server.setting(), "0");
    EXPECT_FALSE(server.app().google_token.get());
    // Set to false rather than emptied, so a later status call has its answer in memory.
    EXPECT_EQ(server.app().google_connected.get(), std::optional<bool>(false));
    EXPECT_FALSE(*credentials.store->load(server::GOOGLE_KEYCHAIN_SERVICE, "default"));
    EXPECT_FALSE(*credentials.store->load(server::OLD_KEYCHAIN_SERVICE, "default"));
    // Nothing connected: still ok.
    EXPECT_EQ(server.call("POST", "/google/disconnect"), json({{"ok", true}}));
}

TEST(GoogleRoutes, ConnectWithoutClientAsksNothing) {
    GoogleService google;
    MemoryCredentials credentials;
    RecordingOpener opener;
    // Must come after GoogleService is constructed and before the connect, which then finds no
    // client id.
    google.env().unset("WRENLO_GOOGLE_CLIENT_ID");
    Server server;
    EXPECT_EQ(server.call("POST", "/google/connect"),
              json({{"ok", false}, {"error", "google_not_configured"}}));
    EXPECT_TRUE(google.server.requests().empty());
    EXPECT_FALSE(opener.opened());
    // A connect refused for want of configuration leaves no trace in the settings; it is not
    // recorded as a disconnection.
    EXPECT_EQ(server.setting(), "<unset>");
}

/// One POST "/google/connect" with the test as the browser: the token endpoint answers
/// `token_route` (checked against the sign-in's challenge unless `challenge` says otherwise).
struct Connect {
    Connect(Server& server, GoogleService& google, RecordingOpener& opener, json token_route,
            std::optional<std::string> challenge = std::nullopt) {
        // The connect request does not return until the browser's redirect has arrived, and this
        // thread plays the browser, so the request needs a thread of its own. A deferred launch
        // would not start before pending.get(), and no address would be opened for the next line.
        auto pending = std::async(std::launch::async,
                                  [&server] { return server.call("POST", "/google/connect"); });
        launched = opener.launched_url();
        query = query_of(launched);
        // The challenge is known only once the sign-in address has been opened, so the token route
        // is completed here. It must be in place before the redirect below, which sets off the
        // token request.
        token_route["pkce_challenge"] = challenge.value_or(query["code_challenge"]);
        google.server.set_routes({{"/token", token_route}});
        // The code is sent percent-encoded: "4%2Fthe-code" has to reach the token endpoint as
        // "4/the-code". The state is handed back unchanged from the address that was opened.
        page = redirect(query["redirect_uri"], "code=4%2Fthe-code&scope=x&state=" + query["state"]);
        answer = pending.get();
    }
    std::string launched;
    std::map<std::string, std::string> query;
    test_http::Answer page;
    json answer;
};

TEST(GoogleRoutes, ConnectSignsInAndKeepsTheTokens) {
    GoogleService google;
    MemoryCredentials credentials;
    RecordingOpener opener;
    Server server;
    testing::internal::CaptureStderr();
    Connect connect(server, google, opener,
                    {{"body", R"({"access_token":"at-secret","refresh_token":"rt-secret",
                                  "expires_in":3599})"}});
    // Capture ends after Connect has collected the answer, so it includes what the request thread
    // wrote.
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(connect.answer, CONNECTED);
    EXPECT_EQ(connect.page.status, 200);

    // The page opened is the private launcher file, never the address itself.
    const std::string opened = opener.opened_path();
    // The opener recorded the path while the file existed; by now the sign-in is over and the file
    // must be gone.
    EXPECT_TRUE(opened.ends_with("/google-sign-in.html")) << opened;
    EXPECT_FALSE(std::filesystem::exists(opened)) << "the launcher file outlived the sign-in";
    EXPECT_TRUE(connect.launched.starts_with(google.server.root() + "o/oauth2/v2/auth?"));
    EXPECT_EQ(connect.query["client_id"], CLIENT_ID);
    EXPECT_EQ(connect.query["scope"],
              "https://www.googleapis.com/auth/photospicker.mediaitems.readonly");

    EXPECT_EQ(*credentials.store->load(server::GOOGLE_KEYCHAIN_SERVICE, "default"), "rt-secret");
    EXPECT_EQ(server.setting(), "1");
    EXPECT_EQ(server.app().google_token.get()->access_token, "at-secret");
    EXPECT_EQ(server.call("GET", "/google/status"), CONNECTED);
    const auto sent = google.requests_to("/token");
    ASSERT_EQ(sent.size(), 1u);
    // Decoded exactly once from the redirect's "4%2Fthe-code".
    EXPECT_EQ(sent[0]["form"]["code"], "4/the-code");
    // OAuth requires the exchange to repeat the redirect address of the authorization request, so
    // both must carry the same port and spelling.
    EXPECT_EQ(sent[0]["form"]["redirect_uri"], connect.query["redirect_uri"]);

    // No secret of the sign-in reaches the log, stderr or the answer.
    const std::string log = server_tests::log_text();
    // "the-code" without its "4/" prefix matches both the encoded and the decoded form. The
    // verifier is not known in advance and is read from the request that was sent.
    for (const std::string& secret :
         {std::string("the-code"), std::string("at-secret"), std::string("rt-secret"),
          std::string(CLIENT_SECRET), sent[0]["form"]["code_verifier"].get<std::string>()}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
        EXPECT_EQ(err.find(secret), std::string::npos) << secret;
        EXPECT_EQ(connect.answer.dump().find(secret), std::string::npos) << secret;
    }
}

TEST(GoogleRoutes, AFailedConnectKeepsTheEarlierConnection) {
    GoogleService google;
    MemoryCredentials credentials;
    RecordingOpener opener;
    ASSERT_TRUE(credentials.store->store(server::GOOGLE_KEYCHAIN_SERVICE, "default", "rt-earlier"));
    Server server("1");
    server.app().google_token.set(server::AccessToken{"at-earlier", 99});
    server.app().google_connected.set(true);
    Connect connect(server, google, opener, {{"body", R"({"access_token":"a"})"}},
                    server::pkce_challenge_for("not the sign-in's verifier"));
    EXPECT_EQ(
        connect.answer,
        json({{"ok", false},
              {"error",
               R"(google token exchange failed (400 Bad Request): {"error": "invalid_grant"})"}}));
    // The refresh token, the access token in memory and the setting must all survive: a new
    // connect may replace them only after it has succeeded.
    EXPECT_EQ(*credentials.store->load(server::GOOGLE_KEYCHAIN_SERVICE, "default"), "rt-earlier");
    EXPECT_EQ(server.app().google_token.get()->access_token, "at-earlier");
    EXPECT_EQ(server.setting(), "1");
}

/// The system's credential store without a session bus: the private file.
struct NoSessionBus {
    // "cfg" is named but not created. One test lets the credential code make it, another puts a
    // file in its place to block that.
    NoSessionBus() {
        server_tests::test_home();
        env.unset("DBUS_SESSION_BUS_ADDRESS")
            .set("XDG_CONFIG_HOME", (config.path() / "cfg").string());
    }
    testing_support::TempDir config;
    testing_support::ScopedEnv env;
};

// No MemoryCredentials here, so the token takes the path of the system's store.
TEST(GoogleRoutes, WithoutSecretServiceTheTokenGoesToAPrivateFile) {
    GoogleService google;
    RecordingOpener opener;
    NoSessionBus bus;
    Server server;
    Connect connect(server, google, opener,
                    {{"body", R"({"access_token":"a","refresh_token":"rt-file"})"}});
    EXPECT_EQ(connect.answer, CONNECTED);
    // The file name joins user and service: "default" and "io.vuda.Wrenlo.google-photos" become
    // "default.io.vuda.Wrenlo.google-photos".
    const auto file = platform::credentials::entry_file("io.vuda.Wrenlo.google-photos", "default");
    EXPECT_EQ(file,
              bus.config / "cfg/io.vuda.Wrenlo/credentials/default.io.vuda.Wrenlo.google-photos");
    EXPECT_EQ(testing_support::read_file(file), "rt-file");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
    // the owner on the file, and below, 0700 on its folder.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The notice must appear exactly once in the log, and it names the path and mode but not the
    // token.
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(),
                                     "[credentials] no Secret Service on the session bus: "
                                     "io.vuda.Wrenlo.google-photos kept in " +
                                         file.string() + " (mode 0600)"),
              1u);
    EXPECT_EQ(server::load_google_refresh_token("default"), "rt-file");
    server::clear_google_refresh_token("default");
    // Clearing deletes the file instead of leaving an empty one, since an empty token counts as
    // stored.
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(GoogleRoutes, NoStoreAtAllFailsTheConnect) {
    GoogleService google;
    RecordingOpener opener;
    NoSessionBus bus;
    // The configuration folder cannot be made: a file lies where it should be.
    testing_support::write_file(bus.config / "cfg", "not a folder");
    Server server;
    Connect connect(server, google, opener,
                    {{"body", R"({"access_token":"a","refresh_token":"rt-nowhere"})"}});
    // The exchange itself succeeds; keeping the refresh token is the step that fails. That failure
    // ends the connect before the setting or the connection flag is touched, as the next checks
    // show.
    EXPECT_EQ(connect.answer, json({{"ok", false}, {"error", "store refresh token in keychain"}}));
    EXPECT_EQ(server.setting(), "<unset>");
    EXPECT_FALSE(server.app().google_connected.get());
    EXPECT_FALSE(server::load_google_refresh_token("default"));
}

} // namespace google_routes_test
