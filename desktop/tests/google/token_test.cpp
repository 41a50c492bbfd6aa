// The token endpoint's two requests and the server's access token against the local stand-in:
// the form sent, the refresh token kept, the expiry, and which refusals end the connection.
#include "desktop/google/google_account.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/google/google_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace google_token_test {

using namespace google_tests;
using json = nlohmann::json;

/// The keys of a form body in the order they were sent.
std::vector<std::string> form_keys(const std::string& body) {
    // The parsed "form" is a JSON object and cannot show the order of sending, so the keys are cut
    // from the raw body. Each pair is expected to hold a "=".
    std::vector<std::string> keys;
    // For "a=1&b=2" the first round takes "a" and moves to 4, the second takes "b", finds no "&",
    // sets end to 7 and moves to 8, which ends the loop. Because of "<=", an empty body gives one
    // empty key.
    for (std::size_t at = 0; at <= body.size();) {
        auto end = body.find('&', at);
        if (end == std::string::npos) end = body.size();
        keys.push_back(body.substr(at, body.find('=', at) - at));
        at = end + 1;
    }
    return keys;
}

// Folds two layers into one: a failed read and a missing entry both come back as nullopt.
std::optional<std::string> stored(MemoryCredentials& credentials, std::string_view service) {
    auto found = credentials.store->load(service, "default");
    return found ? *found : std::nullopt;
}

// The two entries under "answers" serve the two exchanges in turn. The first has a refresh token,
// a lifetime and an unknown key "x" that must be ignored; the second has the access token alone.
TEST(GoogleToken, ExchangeSendsTheFormAndKeepsTheRefreshToken) {
    GoogleService google;
    MemoryCredentials credentials;
    const auto challenge = server::pkce_challenge_for("the-verifier");
    google.server.set_routes(
        {{"/token",
          {{"pkce_challenge", challenge},
           {"answers",
            {{{"body",
               R"({"access_token":"at-1","refresh_token":"rt-1","expires_in":1800,"x":1})"}},
             {{"body", R"({"access_token":"at-2"})"}}}}}}});
    const auto config = google.config();

    // The last argument is the current time in seconds. Passing it in makes the expiry exact: 1000
    // + 1800 = 2800.
    auto token = server::google_exchange_code(config, "default", "code 1", "the-verifier",
                                             "http://127.0.0.1:5000", 1000);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->access_token, "at-1");
    EXPECT_EQ(token->expires_at, 2800u);
    // The service name is what existing installs stored their token under: spelled out here.
    EXPECT_EQ(stored(credentials, "io.vuda.Wrenlo.google-photos"), "rt-1");

    const auto sent = google.requests_to("/token");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["method"], "POST");
    EXPECT_EQ(form_keys(sent[0]["body"]),
              (std::vector<std::string>{"client_id", "client_secret", "code", "code_verifier",
                                        "grant_type", "redirect_uri"}));
    EXPECT_EQ(sent[0]["form"], json({{"client_id", CLIENT_ID},
                                     {"client_secret", CLIENT_SECRET},
                                     {"code", "code 1"},
                                     {"code_verifier", "the-verifier"},
                                     {"grant_type", "authorization_code"},
                                     {"redirect_uri", "http://127.0.0.1:5000"}}));
    // The client id and secret travel in the form, not in an Authorization header.
    EXPECT_FALSE(sent[0]["headers"].contains("authorization"));

    // No refresh token in the answer: nothing stored, the earlier one stays; an hour by default.
    auto second = server::google_exchange_code(config, "default", "code 2", "the-verifier",
                                              "http://127.0.0.1:5000", 1000);
    ASSERT_TRUE(second) << second.error().message;
    // 1000 + 3600, the default lifetime when the answer has no "expires_in".
    EXPECT_EQ(second->expires_at, 4600u);
    EXPECT_EQ(stored(credentials, server::GOOGLE_KEYCHAIN_SERVICE), "rt-1");
}

TEST(GoogleToken, ExchangeFailures) {
    GoogleService google;
    MemoryCredentials credentials;
    struct Case {
        const char* name;
        json route;
        const char* verifier;
        std::string error;
    };
    // A refusal by the service carries its status and body in the message, while an unreadable
    // answer or a broken connection gives a fixed text. An "expires_in" of -5 is valid JSON but
    // not an acceptable lifetime, so the whole answer is rejected, access token included.
    const Case cases[] = {
        {"a verifier that is not the sign-in's",
         {{"pkce_challenge", server::pkce_challenge_for("right")}},
         "wrong",
         R"(google token exchange failed (400 Bad Request): {"error": "invalid_grant"})"},
        {"not a token answer",
         {{"body", R"({"token_type":"Bearer"})"}},
         "v",
         "parse token response"},
        {"an expiry of the wrong type",
         {{"body", R"({"access_token":"a","expires_in":-5})"}},
         "v",
         "parse token response"},
        {"the service is down",
         {{"status", 503}, {"body", "busy"}},
         "v",
         "google token exchange failed (503 Service Unavailable): busy"},
        {"the connection drops", {{"mode", "drop"}}, "v", "google token exchange request"},
    };
    for (const Case& c : cases) {
        // Replaces the previous case's route, so each exchange meets its own answer.
        google.server.set_routes({{"/token", c.route}});
        auto token = server::google_exchange_code(google.config(), "default", "c", c.verifier,
                                                 "http://127.0.0.1:1", 0);
        ASSERT_FALSE(token) << c.name;
        EXPECT_EQ(token.error().message, c.error) << c.name;
    }
    // Checked once after the loop: none of the failed exchanges may have stored a token.
    EXPECT_FALSE(stored(credentials, server::GOOGLE_KEYCHAIN_SERVICE));

    // A slow answer ends at the token time-out.
    google.server.set_routes({{"/token", {{"delay", 3}, {"body", R"({"access_token":"a"})"}}}});
    auto config = google.config();
    config.limits.token = std::chrono::seconds(1);
    auto slow = server::google_exchange_code(config, "default", "c", "v", "http://127.0.0.1:1", 0);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().message, "google token exchange request");
}

TEST(GoogleToken, RefreshKeepsTheStoredRefreshToken) {
    GoogleService google;
    MemoryCredentials credentials;
    // A refresh reads its token from the store, so one has to be there first. The answer below
    // also offers "rt-new", which must not replace it.
    ASSERT_TRUE(server::store_google_refresh_token("default", "rt-old"));
    google.server.set_routes(
        {{"/token", {{"body", R"({"access_token":"at-new","refresh_token":"rt-new"})"}}}});
    auto token = server::refresh_access_token(google.config(), "default", 50);
    ASSERT_TRUE(token) << token.error().message;
    EXPECT_EQ(token->access_token, "at-new");
    // 50 + 3600: the default lifetime applies to a refresh as well.
    EXPECT_EQ(token->expires_at, 3650u);
    EXPECT_EQ(stored(credentials, server::GOOGLE_KEYCHAIN_SERVICE), "rt-old");
    const auto sent = google.requests_to("/token");
    ASSERT_EQ(sent.size(), 1u);
    // The order differs from the exchange: here "refresh_token" comes before "grant_type", so the
    // keys are not simply sorted.
    EXPECT_EQ(
        form_keys(sent[0]["body"]),
        (std::vector<std::string>{"client_id", "client_secret", "refresh_token", "grant_type"}));
    EXPECT_EQ(sent[0]["form"]["refresh_token"], "rt-old");
    EXPECT_EQ(sent[0]["form"]["grant_type"], "refresh_token");
}

TEST(GoogleToken, StoredRefreshTokenMovesFromTheOlderName) {
    MemoryCredentials credentials;
    ASSERT_TRUE(credentials.store->store(server::OLD_KEYCHAIN_SERVICE, "default", "rt-0"));
    testing::internal::CaptureStderr();
    // Asking whether the account is connected is enough to move the entry; no separate migration
    // call is needed.
    EXPECT_TRUE(server::is_connected("default"));
    const std::string err = testing::internal::GetCapturedStderr();
    // Compares the whole of stderr, so the message must appear once and with nothing beside it.
    EXPECT_EQ(err, "[wrenlo] migrated the Google refresh token to io.vuda.Wrenlo.google-photos\n");
    EXPECT_EQ(stored(credentials, server::GOOGLE_KEYCHAIN_SERVICE), "rt-0");
    EXPECT_FALSE(stored(credentials, server::OLD_KEYCHAIN_SERVICE));

    // An empty stored token is still a stored one; clearing removes both names.
    ASSERT_TRUE(credentials.store->store(server::GOOGLE_KEYCHAIN_SERVICE, "default", ""));
    ASSERT_TRUE(credentials.store->store(server::OLD_KEYCHAIN_SERVICE, "default", "rt-1"));
    // The empty entry under the current name wins over "rt-1" under the older one. Were empty
    // treated as missing, this would return "rt-1" and move it.
    EXPECT_EQ(server::load_google_refresh_token("default"), "");
    server::clear_google_refresh_token("default");
    // Would be true if clearing had left the older entry, because this call would find "rt-1" and
    // migrate it.
    EXPECT_FALSE(server::is_connected("default"));
    EXPECT_FALSE(stored(credentials, server::OLD_KEYCHAIN_SERVICE));
}

/// A full state over a migrated database, connected with a cached token.
struct ConnectedState {
    // The setting is written before the state is created over the database, and the flag in memory
    // is set to agree with it. The access token stays empty here; each test sets one with the
    // expiry it needs.
    ConnectedState() {
        server_tests::test_home();
        db.set("google_connected", "1");
        created.emplace(db.create());
        app().google_connected.set(true);
    }
    server::AppState& app() { return *created->state.app(); }
    const server::ServerState& state() { return created->state; }
    std::string setting() {
        return created->state.hooks().get_setting("google_connected", "<unset>").value_or("?");
    }

    // Declared before the state, so it is destroyed after it.
    server_tests::MigratedDb db;
    std::optional<server::CreatedState> created;
};

TEST(GoogleAccessToken, CachedUntilAMinuteIsLeft) {
    GoogleService google;
    MemoryCredentials credentials;
    ASSERT_TRUE(server::store_google_refresh_token("default", "rt"));
    google.server.set_routes(
        {{"/token", {{"body", R"({"access_token":"fresh","expires_in":3600})"}}}});
    ConnectedState s;
    // At time 1000 an expiry of 1061 leaves 61 seconds and the cached token is used. At 1060,
    // below, exactly 60 are left and that already counts as too few, so a refresh follows.
    s.app().google_token.set(server::AccessToken{"cached", 1061});
    EXPECT_EQ(server::google_access_token(s.state(), 1000), "cached");
    EXPECT_TRUE(google.requests_to("/token").empty());

    s.app().google_token.set(server::AccessToken{"cached", 1060});
    EXPECT_EQ(server::google_access_token(s.state(), 1000), "fresh");
    EXPECT_EQ(google.requests_to("/token").size(), 1u);
    // The refreshed token is put back into the state with 1000 + 3600 = 4600, which is why the
    // next call answers "fresh" without a second request.
    EXPECT_EQ(s.app().google_token.get()->expires_at, 4600u);
    EXPECT_EQ(server::google_access_token(s.state(), 1000), "fresh");
    EXPECT_EQ(google.requests_to("/token").size(), 1u);
}

TEST(GoogleAccessToken, OnlyADeadGrantDisconnects) {
    GoogleService google;
    MemoryCredentials credentials;
    // A free port has no listener, so connecting to it is refused at once. This stands for a
    // network failure, as opposed to an answer with an error status.
    const auto refused = "https://127.0.0.1:" + std::to_string(*program_run::free_port()) + "/";
    struct Case {
        const char* name;
        json route;
        bool stored;
        std::optional<std::string> token_root;
        std::string error;
        bool disconnected;
    };
    // The connection ends when the grant is beyond use: a 400 with "invalid_grant", a 401 even
    // with an empty body, or no refresh token to send. Other client errors, a 503 and a refused
    // connection may pass, so the setting and the flag stay as they were.
    const Case cases[] = {
        {"invalid_grant",
         {{"status", 400}, {"body", R"({"error":"invalid_grant"})"}},
         true,
         {},
         R"(google token refresh failed (400 Bad Request): {"error":"invalid_grant"})",
         true},
        {"unauthorized",
         {{"status", 401}, {"body", ""}},
         true,
         {},
         "google token refresh failed (401 Unauthorized): ",
         true},
        {"another client error",
         {{"status", 400}, {"body", R"({"error":"invalid_request"})"}},
         true,
         {},
         R"(google token refresh failed (400 Bad Request): {"error":"invalid_request"})",
         false},
        {"service down",
         {{"status", 503}, {"body", "later"}},
         true,
         {},
         "google token refresh failed (503 Service Unavailable): later",
         false},
        {"connection refused", json::object(), true, refused, "google token refresh request",
         false},
        {"no stored refresh token",
         json::object(),
         false,
         {},
         "no stored Google refresh token for default",
         true},
    };
    for (const Case& c : cases) {
        // Lives for one round of the loop, so the unreachable token address does not carry over to
        // the next case. It goes through the environment because google_access_token takes no
        // configuration argument.
        testing_support::ScopedEnv env;
        if (c.token_root) env.set("WRENLO_GOOGLE_TOKEN", *c.token_root);
        // Removes what an earlier case stored; the last case depends on finding nothing.
        server::clear_google_refresh_token("default");
        if (c.stored) {
            ASSERT_TRUE(server::store_google_refresh_token("default", "rt"));
        }
        google.server.set_routes({{"/token", c.route}});
        ConnectedState s;
        // Expired long before the time 1000 used below, so the cached token cannot answer and a
        // refresh has to be tried.
        s.app().google_token.set(server::AccessToken{"old", 10});
        auto token = server::google_access_token(s.state(), 1000);
        ASSERT_FALSE(token) << c.name;
        EXPECT_EQ(token.error().message, c.error) << c.name;
        // The setting in the database and the flag in memory have to change together; otherwise
        // the status would differ after a restart.
        EXPECT_EQ(s.setting(), c.disconnected ? "0" : "1") << c.name;
        EXPECT_EQ(s.app().google_connected.get(), std::optional<bool>(!c.disconnected)) << c.name;
        if (c.disconnected) {
            EXPECT_FALSE(s.app().google_token.get()) << c.name;
        }
    }
}

} // namespace google_token_test
