// The updater against the local HTTPS stand-in: checks, the question, downloads with their
// progress events and retries, signatures made with a minisign test key, the program swap.
#include "core/common/base64.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/startup_guard/dialogs.hpp"
#include "desktop/updater/minisign.hpp"
#include "desktop/updater/update_check.hpp"
#include "desktop/updater/update_messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A minisign key pair made once per test process (no password).
struct TestKey {
    testing_support::TempDir dir;
    std::string public_key;
    TestKey() {
        run("minisign -G -W -p " + (dir / "key.pub").string() + " -s " +
            (dir / "key.sec").string());
        public_key = read_file(dir / "key.pub");
    }
    /// The signature file's text of `file`; `legacy` signs the file itself, not its digest.
    std::string sign(const fs::path& file, bool legacy = false) const {
        const fs::path sig = file.string() + ".minisig";
        run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " +
            (dir / "key.sec").string() + " -t 'wrenlo 1.2.0' -x " + sig.string() + " -m " +
            file.string());
        return read_file(sig);
    }
};

const TestKey& test_key() {
    static const TestKey key;
    return key;
}

std::string random_bytes(std::size_t size) {
    std::mt19937 gen(7);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen());
    return bytes;
}

class Updater : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("WRENLO_UPDATE_URL", server.root())
            .set("WRENLO_CA_FILE", server.ca().string())
            .set("WRENLO_UPDATE_PUBLIC_KEY", test_key().public_key);
        fs::create_directories(dir / "program");
        fs::create_directories(dir / "downloads");
        write_file(dir / "program" / "wrenlo", "old program");
    }
    void TearDown() override {
        server::UPDATE_RESTART = false;
        server::FORCE_QUIT = false;
    }

    updater::Environment environment() {
        updater::Environment e;
        e.dialogs = dialogs;
        e.sleep = [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); };
        e.spawn = [](std::function<void()> work) { work(); };
        e.current_version = "1.1.0";
        e.program_folder = dir / "program";
        e.download_dir = dir / "downloads";
        return e;
    }

    // The release archive (the new program folder) served as "release.zip", and its signature.
    std::string serve_release(const nlohmann::json& route_extra = nlohmann::json::object(),
                              std::size_t padding = 0) {
        testing_support::write_zip(
            server.file("release.zip"),
            {{"wrenlo", "new program", false, true}, {"lib/data.bin", random_bytes(padding)}}, true);
        nlohmann::json route = {{"file", "release.zip"}};
        route.update(route_extra);
        routes["/release.zip"] = route;
        server.set_routes(routes);
        return test_key().sign(server.file("release.zip"));
    }

    void serve_feed(const std::string& version, const nlohmann::json& notes,
                    const std::string& signature = "sig") {
        nlohmann::json doc = {
            {"version", version},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", server.root() + "release.zip"}, {"signature", signature}}}}}};
        if (!notes.is_null()) doc["notes"] = notes;
        routes["/maj_software/wrenlo/linux/latest.json"] = {{"body", doc.dump()}};
        server.set_routes(routes);
    }

    updater::Release release(const std::string& signature) {
        return {"1.2.0", std::nullopt, "", server.root() + "release.zip", signature};
    }

    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> out;
        for (const auto& e : app.emitted())
            if (e.event == "update://progress") out.push_back(nlohmann::json::parse(e.payload));
        return out;
    }

    testing_support::ResourceServer server;
    testing_support::TempDir dir;
    testing_support::ScopedEnv env;
    nlohmann::json routes = nlohmann::json::object();
    std::shared_ptr<startup_guard::ScriptedDialogs> dialogs =
        std::make_shared<startup_guard::ScriptedDialogs>();
    std::vector<std::chrono::milliseconds> sleeps;
    shell::HeadlessShell app{{}};
};

TEST_F(Updater, ChecksTellWhatTheyFound) {
    serve_feed("1.1.0", "Nothing new.");
    testing::internal::CaptureStderr();
    updater::perform_update_check(app, false, environment());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(dialogs->shown.empty());

    updater::perform_update_check(app, true, environment());
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "choose");
    EXPECT_EQ(dialogs->shown[0].title, "Check for Updates");
    EXPECT_EQ(dialogs->shown[0].body, "You're already on the latest version of Wrenlo.");

    // The platform document answers first; the general one is asked only when it fails.
    EXPECT_EQ(server.requests_to("/maj_software/wrenlo/linux/latest.json"), 2u);
    EXPECT_EQ(server.requests_to("/maj_software/wrenlo/latest.json"), 0u);
}

TEST_F(Updater, FailedChecksAreSilentAtStartAndToldWhenAsked) {
    struct Case {
        std::optional<std::string> address; // nothing: unset
        bool manual;
        std::string stderr_start; // silent
        std::string dialog_start; // manual
    };
    const std::string closed = "https://127.0.0.1:1/";
    const Case cases[] = {
        {closed, false, "[wrenlo] silent update check failed: ", ""},
        {closed, true, "", "Couldn't check for updates: "},
        {std::nullopt, false,
         "[wrenlo] silent update check failed: No update address in this build.\n", ""},
        {std::nullopt, true, "", "Couldn't check for updates: No update address in this build."},
        {"http://127.0.0.1:1/", true, "",
         "Couldn't check for updates: the update address is not an https address"},
    };
    for (const Case& c : cases) {
        dialogs->shown.clear();
        if (c.address)
            env.set("WRENLO_UPDATE_URL", *c.address);
        else
            env.unset("WRENLO_UPDATE_URL");
        testing::internal::CaptureStderr();
        updater::perform_update_check(app, c.manual, environment());
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.manual) {
            EXPECT_EQ(err, "");
            ASSERT_EQ(dialogs->shown.size(), 1u);
            EXPECT_EQ(dialogs->shown[0].title, "Check for Updates");
            EXPECT_TRUE(dialogs->shown[0].body.starts_with(c.dialog_start))
                << dialogs->shown[0].body;
        } else {
            EXPECT_TRUE(dialogs->shown.empty());
            EXPECT_TRUE(err.starts_with(c.stderr_start)) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}

TEST_F(Updater, TheQuestionShowsTrimmedNotesAndLaterDownloadsNothing) {
    struct Case {
        nlohmann::json notes;
        std::string body;
    };
    const Case cases[] = {
        {" \n\t ", "Wrenlo 1.2.0 is available.\n\nDownload and install now? The app will restart."},
        {nullptr, "Wrenlo 1.2.0 is available.\n\nDownload and install now? The app will restart."},
        {"\n Faster start.\n", "Wrenlo 1.2.0 is available.\n\nFaster start.\n\nDownload and "
                               "install now? The app will restart."},
    };
    for (const Case& c : cases) {
        dialogs->shown.clear();
        serve_feed("1.2.0", c.notes);
        dialogs->press("Later");
        updater::perform_update_check(app, false, environment());
        ASSERT_EQ(dialogs->shown.size(), 1u);
        EXPECT_EQ(dialogs->shown[0].title, "Update Available");
        EXPECT_EQ(dialogs->shown[0].body, c.body);
        EXPECT_EQ(dialogs->shown[0].buttons,
                  (std::vector<std::string>{"Install and Restart", "Later"}));
    }
    EXPECT_EQ(server.requests_to("/release.zip"), 0u);
    EXPECT_TRUE(progress().empty());
}

TEST_F(Updater, AnAcceptedUpdateIsSwappedInAndRestarts) {
    const std::string signature = serve_release(nlohmann::json::object(), 3 << 20);
    serve_feed("1.2.0", "Notes", signature);
    dialogs->press("Install and Restart");
    updater::perform_update_check(app, true, environment());

    const auto events = progress();
    ASSERT_GE(events.size(), 3u);
    const std::uint64_t total = fs::file_size(server.file("release.zip"));
    std::optional<std::uint64_t> last_percent;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["phase"], "downloading") << events[i];
        EXPECT_EQ(events[i]["total"], total);
        const std::uint64_t percent = events[i]["downloaded"].get<std::uint64_t>() * 100 / total;
        if (last_percent) {
            EXPECT_GT(percent, *last_percent) << "one event per percentage";
        }
        last_percent = percent;
    }
    EXPECT_GT(events[0]["downloaded"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(events[events.size() - 2]["downloaded"], total);
    EXPECT_EQ(events.back(), nlohmann::json({{"phase", "installing"}}));

    EXPECT_EQ(read_file(dir / "program" / "wrenlo"), "new program");
    EXPECT_NE(fs::status(dir / "program" / "wrenlo").permissions() & fs::perms::owner_exec,
              fs::perms::none)
        << "the new program stays runnable";
    EXPECT_EQ(fs::status(dir / "program" / "lib" / "data.bin").permissions() & fs::perms::owner_exec,
              fs::perms::none);
    EXPECT_EQ(read_file(dir / "program.old" / "wrenlo"), "old program");
    EXPECT_FALSE(fs::exists(dir / "program.new"));
    EXPECT_TRUE(fs::is_empty(dir / "downloads"));
    EXPECT_TRUE(server::UPDATE_RESTART);
    EXPECT_TRUE(server::FORCE_QUIT);
    EXPECT_TRUE(app.restart_requested());
    EXPECT_EQ(dialogs->shown.size(), 1u); // the question only

    // The next start clears the folder the update kept aside.
    updater::remove_previous_program(dir / "program" / "wrenlo");
    EXPECT_FALSE(fs::exists(dir / "program.old"));
}

TEST_F(Updater, WithoutALengthEveryChunkIsReported) {
    const std::string signature = serve_release({{"mode", "no_length"}}, 1 << 20);
    updater::install_update(app, release(signature), environment());
    const auto events = progress();
    ASSERT_GE(events.size(), 2u);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_TRUE(events[i]["total"].is_null()) << events[i];
        EXPECT_GT(events[i]["downloaded"].get<std::uint64_t>(), previous);
        previous = events[i]["downloaded"];
    }
    EXPECT_EQ(previous, fs::file_size(server.file("release.zip")));
    EXPECT_EQ(events.back()["phase"], "installing");
    EXPECT_TRUE(app.restart_requested());
}

TEST_F(Updater, InterruptedDownloadsAreTriedThreeTimes) {
    const std::string signature = serve_release({{"mode", "cut"}, {"cut", 4096}}, 1 << 20);
    updater::install_update(app, release(signature), environment());
    EXPECT_EQ(server.requests_to("/release.zip"), 3u);
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(2),
                                                              std::chrono::seconds(5)}));
    std::vector<nlohmann::json> phases;
    for (const auto& e : progress())
        if (e["phase"] != "downloading") phases.push_back(e);
    EXPECT_EQ(phases,
              (std::vector<nlohmann::json>{{{"phase", "retrying"}, {"attempt", 2}, {"of", 3}},
                                           {{"phase", "retrying"}, {"attempt", 3}, {"of", 3}},
                                           {{"phase", "failed"}}}));
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].kind, "error");
    EXPECT_EQ(dialogs->shown[0].title, "Update Failed");
    EXPECT_TRUE(dialogs->shown[0].body.starts_with(
        "The update couldn't be downloaded \u2014 the connection was interrupted.\n\n"))
        << dialogs->shown[0].body;
    EXPECT_EQ(read_file(dir / "program" / "wrenlo"), "old program");
    EXPECT_FALSE(app.restart_requested());
}

TEST_F(Updater, AStalledDownloadTimesOutAndIsRetried) {
    const std::string signature = serve_release(nlohmann::json::object(), 1 << 20);
    // The first answer sends its head, then nothing while the connection stays open; the second
    // is whole.
    routes["/release.zip"] = {
        {"answers",
         {{{"file", "release.zip"}, {"mode", "cut"}, {"cut", 0}, {"stall", 20}},
          {{"file", "release.zip"}}}}};
    server.set_routes(routes);
    auto e = environment();
    e.idle_limit = std::chrono::seconds(1);
    updater::install_update(app, release(signature), e);
    EXPECT_EQ(server.requests_to("/release.zip"), 2u);
    EXPECT_EQ(sleeps, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)});
    EXPECT_TRUE(dialogs->shown.empty());
    EXPECT_EQ(read_file(dir / "program" / "wrenlo"), "new program");
    EXPECT_TRUE(app.restart_requested());
}

TEST_F(Updater, AWrongSignatureIsNotRetried) {
    serve_release();
    write_file(dir / "other.zip", "something else");
    updater::install_update(app, release(test_key().sign(dir / "other.zip")), environment());
    EXPECT_EQ(server.requests_to("/release.zip"), 1u);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(progress().back(), nlohmann::json({{"phase", "failed"}}));
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].body,
              "The update couldn't be installed: the update's signature does not match the "
              "download");
    EXPECT_EQ(read_file(dir / "program" / "wrenlo"), "old program");
    EXPECT_FALSE(server::UPDATE_RESTART);
}

TEST_F(Updater, AFolderThatCannotBeWrittenEndsInTheFailureDialog) {
    const std::string signature = serve_release();
    auto e = environment();
    e.program_folder = "/proc/self/wrenlo-program";
    updater::install_update(app, release(signature), e);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_TRUE(dialogs->shown[0].body.starts_with(
        "The update couldn't be installed: cannot create /proc/self/wrenlo-program.new"))
        << dialogs->shown[0].body;
    EXPECT_FALSE(app.restart_requested());
}

TEST(UpdaterSignatures, PlainAndPrehashedFormsAndTheirTrustedComment) {
    testing_support::TempDir dir;
    write_file(dir / "a.zip", "release bytes");
    const auto key = updater::minisign::parse_public_key(test_key().public_key);
    ASSERT_TRUE(key) << key.error().message;
    // The feed's form: the base64 of the key file and of the signature file.
    const auto wrapped = updater::minisign::parse_public_key(
        common::base64_encode(std::string_view(test_key().public_key)));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->key, key->key);
    for (bool legacy : {false, true}) {
        const std::string text = test_key().sign(dir / "a.zip", legacy);
        auto signature =
            updater::minisign::parse_signature(common::base64_encode(std::string_view(text)));
        ASSERT_TRUE(signature) << signature.error().message;
        EXPECT_EQ(signature->prehashed, !legacy);
        EXPECT_EQ(signature->trusted_comment, "wrenlo 1.2.0");
        EXPECT_TRUE(updater::minisign::verify_file(*key, *signature, dir / "a.zip"));
        signature->trusted_comment = "wrenlo 9.9.9";
        EXPECT_EQ(updater::minisign::verify_file(*key, *signature, dir / "a.zip").error().message,
                  "the update's signature does not match its trusted comment");
    }
    EXPECT_EQ(updater::minisign::parse_signature("nonsense").error().message,
              "invalid update signature: not a minisign signature");
}

TEST(UpdaterMessages, FailureTextsInTheirOrder) {
    struct Case {
        std::string error;
        int lang;
        std::string start;
    };
    const Case cases[] = {
        {"Invalid cross-device link (os error 18)", 1,
         "Wrenlo est installé sur un autre disque que le disque de démarrage"},
        {"Cross-Device Link", 0, "Wrenlo is installed on a different disk than your startup disk"},
        {"error decoding response body: transfer closed", 0,
         "The update couldn't be downloaded \u2014 the connection was interrupted.\n\nNothing on "
         "your computer was changed"},
        {"write failed: Not Enough Space", 3,
         "The update couldn't be installed because your computer is low on disk space.\n\n"
         "Wrenlo needs about 2 GB free"},
        {"bad zip", 0, "The update couldn't be installed: bad zip"},
    };
    for (const Case& c : cases) {
        const std::string message = updater::update_failure_message(c.error, c.lang);
        EXPECT_TRUE(message.starts_with(c.start)) << message;
        if (!c.error.starts_with("bad")) {
            EXPECT_TRUE(message.ends_with("\n\n(" + c.error + ")")) << message;
        }
    }
    EXPECT_TRUE(updater::update_transfer_was_interrupted("operation timed out (idle)"));
    EXPECT_FALSE(updater::update_transfer_was_interrupted("the update's signature does not match"));
}

TEST(UpdaterVersions, SemanticOrder) {
    struct Case {
        std::string_view a, b;
        bool newer;
    };
    const Case cases[] = {{"1.2.0", "1.1.0", true},        {"v1.10.0", "1.9.9", true},
                          {"1.1.0", "1.1.0", false},       {"1.1.0-beta.2", "1.1.0", false},
                          {"1.1.0", "1.1.0-beta.2", true}, {"1.1.0-beta.10", "1.1.0-beta.2", true},
                          {"1.1", "1.0.0", false},         {"2.0.0", "garbage", false}};
    for (const Case& c : cases)
        EXPECT_EQ(updater::version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;
}

} // namespace
