// The whole program on a private session bus with a real keyring (gnome-keyring started by D-Bus
// activation, its own HOME and runtime folder): a connect keeps the refresh token in the Secret
// Service, where secret-tool finds it, and writes the setting.
#include "core/database/database_migrations.hpp"
#include "core/tests/support/migrated_template.hpp"
#include "core/tests/support/requirements.hpp"
#include "desktop/platform/child_process.hpp"
#include "desktop/tests/google/google_fixture.hpp"
#include "desktop/tests/support/program_run.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <future>

namespace google_keyring_test {

using namespace google_tests;
using namespace std::chrono_literals;
using json = nlohmann::json;
namespace fs = std::filesystem;

/// An unlocked keyring without a password, so that storing needs no prompt.
void write_login_keyring(const fs::path& data_home) {
    fs::create_directories(data_home / "keyrings");
    // A keyring file in plain text holds no password, so there is nothing to unlock.
    testing_support::write_file(data_home / "keyrings/login.keyring",
                                "[keyring]\ndisplay-name=Login\nctime=0\nmtime=0\n"
                                "lock-on-idle=false\nlock-after=false\n");
    // Names the keyring that is used when a program asks for none, here login.keyring without its
    // ending.
    testing_support::write_file(data_home / "keyrings/default", "login");
}

/// The setting `key` in the database the program left under `home`.
std::string stored_setting(const fs::path& home, std::string_view key) {
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        if (entry.path().filename() != "wrenlo.duckdb") continue;
        auto database = db::Database::open(entry.path(), testing_support::small_db_options());
        // Failures come back as text in angle brackets, like the unset and missing cases below, so
        // the caller can tell them from a stored value by the first character and try again.
        if (!database) return "<" + database.error().message + ">";
        auto conn = db::Connection::connect(*database);
        if (!conn) return "<" + conn.error().message + ">";
        return database_migrations::get_setting(*conn, key, "<unset>");
    }
    return "<no database>";
}

TEST(GoogleKeyring, ConnectKeepsTheRefreshTokenInTheSecretService) {
    for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
        WRENLO_REQUIRE(testing_support::missing_tool(tool));
    GoogleService google;
    RecordingOpener opener;
    testing_support::TempDir home;
    write_login_keyring(home / "share");
    // The runtime folder must belong to its user alone, hence the mode 0700 set below.
    const fs::path runtime = home / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path bus_file = home / "bus-address";
    const auto port = *program_run::free_port();
    // dbus-run-session starts the private bus and runs the shell on it. The shell writes the bus
    // address to a file for the lookup further down, then replaces itself with the program. The
    // last "sh" fills $0, so that the command appended after it arrives whole in "$@". The
    // opener's folder stands first on PATH and takes the place of the real xdg-open.
    program_run::Wrenlo run(
        home,
        {"WRENLO_DEV=1", "WRENLO_PORT=" + std::to_string(port),
         "XDG_RUNTIME_DIR=" + runtime.string(),
         "PATH=" + opener.folder().string() + ":/usr/bin:/bin",
         "WRENLO_CA_FILE=" + google.server.ca().string(),
         "WRENLO_GOOGLE_ACCOUNTS=" + google.server.root(),
         "WRENLO_GOOGLE_TOKEN=" + google.server.root(),
         "WRENLO_GOOGLE_PICKER=" + google.server.root(),
         std::string("WRENLO_GOOGLE_CLIENT_ID=") + CLIENT_ID,
         std::string("WRENLO_GOOGLE_CLIENT_SECRET=") + CLIENT_SECRET},
        {}, "keyring",
        {"dbus-run-session", "--", "sh", "-c",
         "printf %s \"$DBUS_SESSION_BUS_ADDRESS\" > '" + bus_file.string() + "'; exec \"$@\"",
         "sh"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(testing_support::wait_until([&] { return program_run::serving(port); }, 90s))
        << run.err();
    const std::string bearer = "Bearer " + program_run::token_of(home);

    // The request is answered once the sign-in has ended, so it waits on a thread of its own while
    // this one plays the browser.
    auto answer = std::async(std::launch::async, [&] {
        return test_http::fetch(port, "POST", "/google/connect", {{"Authorization", bearer}});
    });
    auto query = query_of(opener.launched_url());
    // The token answer can be set up no earlier, because the challenge it checks is in the address
    // just opened, and no later, because the redirect below makes the program ask for the token.
    google.server.set_routes(
        {{"/token",
          {{"pkce_challenge", query["code_challenge"]},
           {"body",
            R"({"access_token":"at-kr","refresh_token":"rt-keyring","expires_in":3600})"}}}});
    EXPECT_EQ(redirect(query["redirect_uri"], "code=kc-unique-code&state=" + query["state"]).status,
              200);
    const auto connected = answer.get();
    EXPECT_EQ(json::parse(connected.body, nullptr, false),
              json({{"connected", true}, {"ok", true}}))
        << connected.body << run.err();

    testing_support::ScopedEnv env;
    // Points this process at the program's private bus, so that secret-tool, started as its child,
    // looks in the same keyring and not in that of the desktop.
    env.set("DBUS_SESSION_BUS_ADDRESS", testing_support::read_file(bus_file));
    auto lookup =
        platform::run_capture("secret-tool", {"lookup", "service", "io.vuda.Wrenlo.google-photos",
                                              "username", "default"});
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->out, "rt-keyring");
    // The token must not lie in a file beside the keyring as well.
    EXPECT_FALSE(fs::exists(home / "config/io.vuda.Wrenlo/credentials"));
    const fs::path log = home / "state/io.vuda.Wrenlo/logs/wrenlo.log";
    const std::string log_text = fs::exists(log) ? testing_support::read_file(log) : "";
    // Covers both tokens, the one-time code and the client secret, each of which passed through
    // the program during the sign-in. A log that does not exist counts as empty.
    for (const std::string secret : {"rt-keyring", "at-kr", "kc-unique-code", CLIENT_SECRET}) {
        EXPECT_EQ(run.err().find(secret), std::string::npos) << secret;
        EXPECT_EQ(log_text.find(secret), std::string::npos) << secret;
    }

    run.kill();
    // The program itself is a grandchild: its database lock goes once it has really ended.
    std::string setting;
    // The result of the wait is not needed: if the database never opens, the check below shows the
    // last text in angle brackets, which holds the reason.
    testing_support::wait_until([&] {
        setting = stored_setting(home.path(), "google_connected");
        return !setting.starts_with("<");
    });
    EXPECT_EQ(setting, "1");
}

} // namespace google_keyring_test
