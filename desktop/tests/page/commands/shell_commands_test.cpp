// The page's desktop commands through the command table, over a headless shell and a scripted
// desktop: argument errors before any effect, the application commands, the reference window
// and documentation, and the file dialogs and saves.
#include "core/common/base64.hpp"
#include "core/common/text.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/page/app_commands.hpp"
#include "desktop/page/desktop_commands.hpp"
#include "desktop/page/file_commands.hpp"
#include "desktop/page/reference_commands.hpp"
#include "desktop/platform/http_opener.hpp"
#include "desktop/reports/report_fallback.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/shell/headless_shell.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/shell/desktop_env.hpp"
#include "desktop/tests/shell/one_shot_server.hpp"
#include "desktop/tests/shell/scripted_desktop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace shell_tests {

namespace fs = std::filesystem;
using shell::CommandAnswer;

// Calls page commands by name through server::dispatch and compares each CommandAnswer, a JSON
// value or an error text, with the expected one. The fixture joins a headless shell, a temporary
// resource folder and a ScriptedDesktop, which hands out queued dialog answers and records
// dialogs, opened targets and shown paths. A test queues its answers before the call that consumes
// them, then checks the records and the files on disk. Some tests call the server functions
// directly, and one replaces the scripted desktop with the system one and a fake zenity program.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // content mismatch.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// A headless shell with the windows "main" and "reference", a resource folder, and a state
/// whose desktop is scripted. Calls run synchronously: task rows run on the calling thread.
class ShellCommands : public ::testing::Test {
protected:
    // The members below are already built when this body runs, so `resources` and `desktop` can be
    // used here. The fixture keeps its own shared pointer to the desktop, which lets a test script
    // it after the state has received it.
    ShellCommands() {
        server::ServerOptions options;
        options.app_support_dir = resources.path() / "support";
        options.desktop = desktop;
        state = server::ServerState(std::move(options));
    }

    // Collects the answer through dispatch's callback. Since the runner executes work inline, the
    // answer is in `got` when dispatch returns. A handled command must answer exactly once; a
    // second answer fails the test just as a missing one does.
    CommandAnswer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
        std::vector<CommandAnswer> got;
        const bool handled = server::dispatch(
            server::commands(), app, state, name, args,
            [&](CommandAnswer answer) { got.push_back(std::move(answer)); },
            [](std::function<void()> work) -> Result<void> {
                work();
                return {};
            });
        // This text is made here, not by dispatch, so the Get_version case proves only that
        // dispatch did not recognise the name.
        if (!handled) return std::unexpected(fmt::format("Command {} not found", name));
        EXPECT_EQ(got.size(), 1u) << name;
        // EXPECT_EQ does not stop the function, so the empty case is handled before front() is
        // used.
        return got.empty() ? CommandAnswer(std::unexpected("no answer")) : got.front();
    }

    // Builds the answer of a user who chose these paths. A default-constructed DialogAnswer is
    // used in the tests for a cancelled dialog.
    static platform::DialogAnswer items(std::vector<std::string> paths) {
        return platform::DialogAnswer(std::move(paths));
    }

    // Has to be declared before `app`, whose initialiser takes its path.
    testing_support::TempDir resources;
    std::shared_ptr<ScriptedDesktop> desktop = std::make_shared<ScriptedDesktop>();
    server::ServerState state;
    shell::HeadlessShell app{{resources.path(), {}, {}, {"main", "reference"}}};
};

TEST_F(ShellCommands, ArgumentErrorsAndFixedAnswers) {
    struct Case {
        std::string_view command;
        nlohmann::json args;
        CommandAnswer answer;
    };
    const std::string native = std::string(server::NO_NATIVE_SHARE);
    // A bare {} in the args column becomes a JSON null, not an empty object, so these rows also
    // cover commands called without an argument object. Names match by exact case: Get_version is
    // unknown while get_version answers. Missing keys are reported by name, as with show_app_menu,
    // which gets x and complains about y.
    const Case cases[] = {
        {"Get_version", {}, std::unexpected("Command Get_version not found")},
        {"show_app_menu", {{"x", 1}}, std::unexpected("command show_app_menu missing required key y")},
        {"save_bug_report", {},
         std::unexpected("command save_bug_report missing required key report")},
        {"get_version", {}, "1.1.0"},
        {"app_edition", {}, "direct"},
        {"support_email", {}, ""},
        {"apple_photo_access", {}, false},
        {"system_accent_color", {}, nullptr},
        {"grant_access", {{"path", "/no/such"}, {"kind", nullptr}}, "/no/such"},
        {"grant_access",
         {{"kind", "x"}},
         std::unexpected("command grant_access missing required key path")},
        {"open_privacy_settings", {}, false},
        {"set_window_subtitle", {{"subtitle", "x"}}, nullptr},
        {"set_window_subtitle",
         {},
         std::unexpected("command set_window_subtitle missing required key subtitle")},
        {"share_image",
         {{"filename", "a.png"}, {"data", "abc"}},
         std::unexpected("invalid args `data` for command `share_image`: invalid type: string "
                         "\"abc\", expected a sequence of bytes")},
        {"share_image", {{"filename", "a.png"}, {"data", {1, 2}}}, std::unexpected(native)},
        {"share_image",
         {{"filename", "a.png"}, {"data", {1}}, {"anchor", {1, 2, 3, 4}}},
         std::unexpected(native)},
        {"share_files", {}, std::unexpected("command share_files missing required key files")},
        {"share_files", {{"files", {{{"filename", "a"}, {"data", {0}}}}}}, std::unexpected(native)},
        {"push_lr_action", {{"action", {{"type", "nope"}}}}, std::unexpected("")},
        {"push_lr_action", {{"action", {{"type", "sync_collections"}}}}, nullptr},
        {"launch_lr", {}, std::unexpected("Lightroom Classic's executable was not found")},
        {"lr_running", {}, false},
        {"log_bug_report_failure", {{"kind", "bug"}, {"failure", std::string(500, 'x')}}, nullptr},
    };
    for (const Case& c : cases) {
        const CommandAnswer got = call(c.command, c.args);
        // For a refused push_lr_action only the prefix is compared, as the rest is the parser's
        // own wording. The assertion must precede got.error(), which needs an answer that holds an
        // error, and `continue` skips the exact comparison below.
        if (c.command == "push_lr_action" && !c.answer) {
            ASSERT_FALSE(got) << c.command;
            EXPECT_TRUE(got.error().starts_with("invalid action: ")) << got.error();
            continue;
        }
        EXPECT_EQ(got, c.answer) << c.command << " " << c.args.dump();
    }
    // The last row sent 500 characters. The line break directly after the 200th x proves the cut:
    // with 201 in the log the search would fail.
    EXPECT_NE(
        server_tests::log_text().find("[report-bug] bug not sent: " + std::string(200, 'x') + "\n"),
        std::string::npos);
}

TEST(PushLrAction, QueuesAValidActionOnly) {
    server_tests::MigratedDb db;
    auto created = db.create();
    shell::HeadlessShell app({});
    auto push = [&](nlohmann::json action) {
        std::vector<CommandAnswer> got;
        // This runner drops the work it is given and reports a failure. An action can therefore
        // reach the queue only if the command does its work directly, without going through the
        // runner.
        server::dispatch(
            server::commands(), app, created.state, "push_lr_action",
            {{"action", std::move(action)}},
            [&](CommandAnswer answer) { got.push_back(std::move(answer)); },
            [](std::function<void()>) -> Result<void> { return fail(Errc::internal, "inline"); });
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? CommandAnswer(std::unexpected("no answer")) : got.front();
    };
    // Copies the type names out while holding pending_mutex, so the comparison runs on a private
    // list.
    auto queued = [&] {
        server::AppState* state = created.state.app();
        std::lock_guard lock(state->pending_mutex);
        std::vector<std::string> types;
        for (const auto& action : state->pending_actions)
            types.emplace_back(action.type());
        return types;
    };
    auto refused = push({{"type", "nope"}});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("invalid action: ")) << refused.error();
    // A bare string is refused too, even though it names a valid type: the action has to be an
    // object with a `type` key.
    EXPECT_FALSE(push("sync_metadata"));
    // Checked after both refusals, so neither left anything behind in the queue.
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(push({{"type", "sync_metadata"}}), nullptr);
    EXPECT_EQ(queued(), std::vector<std::string>{"sync_metadata"});
}

TEST_F(ShellCommands, RevealAndBugReportEmail) {
    for (const std::string path : {"relative/x", "/no/such/path", "/tmp/a\"b", ""}) {
        EXPECT_EQ(call("reveal_in_finder", {{"path", path}}),
                  CommandAnswer(std::unexpected(std::string(server::REVEAL_REFUSED))))
            << path;
    }
    EXPECT_EQ(call("reveal_in_finder", {{"path", resources.path().string()}}), nullptr);
    // Exactly one path was shown, so the refused calls above never reached the desktop.
    EXPECT_EQ(desktop->shown, std::vector<fs::path>{resources.path()});

    // Expects the address variable to be absent from the environment the tests run in. Once it is
    // set below, the same command succeeds.
    EXPECT_EQ(call("open_bug_report_email", {{"subject", "s"}, {"body", "b"}}),
              CommandAnswer(std::unexpected(std::string(server::NO_SUPPORT_ADDRESS))));
    ::setenv("WRENLO_SUPPORT_EMAIL", "help@example.org", 1);
    EXPECT_EQ(call("open_bug_report_email", {{"subject", "a b\r\nc"}, {"body", "a b\r\nc"}}),
              nullptr);
    ::unsetenv("WRENLO_SUPPORT_EMAIL");
    ASSERT_EQ(desktop->opened.size(), 1u);
    // Spaces become %20 and not a plus sign, and the line break keeps both of its bytes as %0D%0A.
    // The list holds one entry, so the refused first call opened nothing.
    EXPECT_EQ(desktop->opened[0], "mailto:help@example.org?subject=a%20b%0D%0Ac&body=a%20b%0D%0Ac");
    EXPECT_NE(server_tests::log_text().find("[report-bug] fallback: mail client opened"),
              std::string::npos);

    // Limits count characters: 1500 kept whole, 1501 cut to 1499 and "…"; subjects to 200.
    const std::string e = "é";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const auto enc = server::mailto_encode;
    // é takes two bytes in UTF-8, so a 200-byte limit would keep only 100 of the 300 here, where
    // 200 are expected. A subject is cut with no ellipsis, unlike the body.
    EXPECT_EQ(server::bug_report_mailto("a@b", repeat(e, 300), repeat("x", 1500)),
              "mailto:a@b?subject=" + enc(repeat(e, 200)) + "&body=" + repeat("x", 1500));
    // 1499 characters plus the ellipsis come to 1500 again, so a shortened body is as long as the
    // longest one kept whole.
    EXPECT_EQ(server::bug_report_mailto("a@b", "s", repeat(e, 1501)),
              "mailto:a@b?subject=s&body=" + enc(repeat(e, 1499) + "…"));
}

TEST_F(ShellCommands, LocalTargetsAndHtmlDocuments) {
    testing_support::write_file(resources.path() / "Guide.PDF", "%PDF");
    testing_support::write_file(resources.path() / "a&b.pdf", "%PDF");
    testing_support::write_file(resources.path() / "page.htm", "<p>");
    const std::string refused(server::LOCAL_TARGET_REFUSED);
    struct Case {
        std::string target;
        std::optional<std::string> error;
        std::optional<std::string> opened;
    };
    // Web addresses are normalised before opening: the scheme and host become lower case and a
    // slash is added. A local file needs an absolute path, has to exist and must be of an accepted
    // type, with .PDF in capitals allowed. a&b.pdf meets all of that and is still refused because
    // of its name.
    const Case cases[] = {
        {"HTTPS://Example.org", std::nullopt, "https://example.org/"},
        {(resources.path() / "Guide.PDF").string(), std::nullopt,
         (resources.path() / "Guide.PDF").string()},
        {"Guide.PDF", refused, std::nullopt},
        {(resources.path() / "a&b.pdf").string(), refused, std::nullopt},
        {(resources.path() / "page.htm").string(), refused, std::nullopt},
        {(resources.path() / "missing.pdf").string(), refused, std::nullopt},
        {"ftp://example.org/x.pdf", refused, std::nullopt},
    };
    for (const Case& c : cases) {
        // Cleared for each row, so a refused target has to leave the list empty.
        desktop->opened.clear();
        EXPECT_EQ(server::open_local_target(*desktop, c.target), c.error) << c.target;
        EXPECT_EQ(desktop->opened,
                  c.opened ? std::vector<std::string>{*c.opened} : std::vector<std::string>{})
            << c.target;
    }

    desktop->opened.clear();
    ::setenv("XDG_RUNTIME_DIR", (resources.path() / "run").c_str(), 1);
    // Only the runtime folder itself is created here. The subfolder that holds the page is made by
    // the command, which is why its permissions are checked below.
    fs::create_directories(resources.path() / "run");
    EXPECT_EQ(call("open_html_external", {{"html", "<p>one</p>"}}), nullptr);
    EXPECT_EQ(call("open_html_external", {{"html", "<p>two</p>"}}), nullptr);
    const fs::path journal = resources.path() / "run/wrenlo/wrenlo-web-journal.html";
    // Both calls write to the same path, so the second document replaces the first and old pages
    // do not pile up.
    EXPECT_EQ(read_all(journal), "<p>two</p>");
    // Only the owner may enter the folder, so other users on the machine cannot read the page.
    EXPECT_EQ(fs::status(journal.parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    EXPECT_EQ(desktop->opened, (std::vector<std::string>{journal.string(), journal.string()}));
}

TEST_F(ShellCommands, ReferenceWindowAndDocumentation) {
    auto window = app.headless_window("reference");
    const std::string only_http(platform::ONLY_HTTP_URLS);
    EXPECT_EQ(call("open_ref_window", {{"title", "t"}}),
              CommandAnswer(std::unexpected("command open_ref_window missing required key url")));
    EXPECT_EQ(call("open_ref_window", {{"url", "ftp://x"}}),
              CommandAnswer(std::unexpected(only_http)));
    EXPECT_EQ(call("open_ref_window", {{"url", "about:blank"}}),
              CommandAnswer(std::unexpected(only_http)));
    // Only the failure matters in these two calls, not the wording. In the second the address is
    // fine but hideOnDeactivate is not a boolean, and that alone refuses the whole call.
    EXPECT_FALSE(call("open_ref_window", {{"url", "not a url"}}));
    EXPECT_FALSE(call("open_ref_window", {{"url", "https://a.org"}, {"hideOnDeactivate", "x"}}));
    // None of the refused calls was remembered: the address is stored only once all arguments are
    // accepted. last_ref_url takes no state, so the check also needs that no earlier test in the
    // same process opened an address.
    EXPECT_EQ(server::last_ref_url(), std::nullopt);

    // Hidden and onlyIfOpen: remembered, not navigated.
    EXPECT_EQ(call("open_ref_window", {{"url", "https://b.org/p"}, {"onlyIfOpen", true}}), nullptr);
    EXPECT_EQ(server::last_ref_url(), "https://b.org/p");
    EXPECT_TRUE(window->operations().empty());
    EXPECT_EQ(call("open_ref_window", {{"url", "https://c.org/"}}), nullptr);
    // The full list is compared, so the onlyIfOpen call contributed no operation, and the window
    // navigates before it is shown and focused.
    EXPECT_EQ(window->operations(),
              (std::vector<std::string>{"navigate https://c.org/", "show", "set_focus"}));

    // Documentation: the language's guide, else English, else none.
    const fs::path docs = resources.path() / "docs";
    fs::create_directories(docs);
    // The folder exists but holds no guide, not even the English fallback.
    EXPECT_EQ(call("open_documentation"),
              CommandAnswer(std::unexpected(std::string(server::NO_GUIDE))));
    testing_support::write_file(docs / "Wrenlo-Guide-EN.pdf", "%PDF");
    testing_support::write_file(docs / "Wrenlo-Guide-FR.pdf", "%PDF");
    struct Case {
        nlohmann::json lang;
        std::string guide;
    };
    // The language is the part before a hyphen or underscore, in any case: fr-CA and FR_ca both
    // give FR. It has to match as a whole, so fra is not shortened to fr and falls back to EN, as
    // do null and languages without a guide.
    const Case cases[] = {{"fr-CA", "FR"}, {"FR_ca", "FR"}, {"pt", "EN"},
                          {"fra", "EN"},   {nullptr, "EN"}, {"de", "EN"}};
    for (const Case& c : cases) {
        desktop->opened.clear();
        EXPECT_EQ(call("open_documentation", {{"lang", c.lang}}), nullptr);
        EXPECT_EQ(desktop->opened,
                  std::vector<std::string>{(docs / ("Wrenlo-Guide-" + c.guide + ".pdf")).string()})
            << c.lang.dump();
    }
    // Page names are case-sensitive. An unknown name and a known page whose file is absent give
    // different errors.
    EXPECT_EQ(call("open_bundled_page", {{"page", "Licences"}}),
              CommandAnswer(std::unexpected("unknown page Licences")));
    EXPECT_EQ(call("open_bundled_page", {{"page", "licences"}}),
              CommandAnswer(std::unexpected("Acknowledgements.html not bundled")));
    testing_support::write_file(docs / "Acknowledgements.html", "<p>");
    desktop->opened.clear();
    EXPECT_EQ(call("open_bundled_page", {{"page", "licences"}}), nullptr);
    EXPECT_EQ(desktop->opened, std::vector<std::string>{(docs / "Acknowledgements.html").string()});
}

TEST_F(ShellCommands, AttachmentsAreReadWithinTheLimit) {
    const fs::path dir = resources.path();
    testing_support::write_file(dir / "empty.txt", "");
    testing_support::write_file(dir / "small.log", "hello");
    fs::resize_file(dir / "empty.txt", 0);
    {
        std::ofstream(dir / "limit.zip", std::ios::binary).close();
        // resize_file sets the length without the test having to write 20 MiB. The two archives
        // lie exactly on the limit and one byte above it.
        fs::resize_file(dir / "limit.zip", 20'971'520); // 20 MiB
        std::ofstream(dir / "over.zip", std::ios::binary).close();
        fs::resize_file(dir / "over.zip", 20'971'521);
    }
    desktop->script(items({(dir / "empty.txt").string(), "file://" + (dir / "small.log").string(),
                           (dir / "limit.zip").string(), (dir / "over.zip").string()}));
    auto got = call("pick_bug_attachments");
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 4u);
    EXPECT_EQ((*got)[0].dump(), R"({"data":"","name":"empty.txt","size":0})");
    EXPECT_EQ((*got)[1]["data"], common::base64_encode(std::string_view("hello")));
    // Base64 turns each started group of 3 bytes into 4 characters: 20,971,520 bytes make
    // 6,990,507 groups, hence 27,962,028 characters.
    EXPECT_EQ((*got)[2]["data"].get<std::string>().size(), 27'962'028u);
    EXPECT_EQ((*got)[2]["size"], 20'971'520);
    EXPECT_EQ((*got)[3]["data"], "");
    // A file over the limit does not fail the pick: it is still listed, with its true size.
    EXPECT_EQ((*got)[3]["size"], 20'971'521);
    EXPECT_EQ(desktop->dialogs.back().kind, platform::DialogKind::open_files);

    // One unreadable file fails the whole pick, even though small.log could be read. The error
    // names the file and gives the system's reason.
    desktop->script(items({(dir / "small.log").string(), (dir / "gone.png").string()}));
    EXPECT_EQ(call("pick_bug_attachments"),
              CommandAnswer(
                  std::unexpected((dir / "gone.png").string() + ": No such file or directory")));
    // Cancelling is not an error here: it gives an empty list. A dialog that cannot be shown, as
    // in the next call, does come back as an error with its message unchanged.
    desktop->script(platform::DialogAnswer());
    EXPECT_EQ(call("pick_bug_attachments"), nlohmann::json::array());
    desktop->script(fail(Errc::unavailable, std::string(platform::NO_GRAPHICAL_SESSION)));
    EXPECT_EQ(call("pick_directory"),
              CommandAnswer(std::unexpected(std::string(platform::NO_GRAPHICAL_SESSION))));
}

TEST_F(ShellCommands, SavesAndWritesIntoAPickedFolder) {
    const fs::path dir = resources.path() / "out";
    fs::create_directories(dir);
    const nlohmann::json bytes = {137, 80, 78, 71};

    // The user typed a .jpg name, but the command writes PNG data, so the extension is replaced
    // and the answer is the path really written. x.png does not exist yet, so no second dialog is
    // needed.
    desktop->script(items({(dir / "x.jpg").string()}));
    EXPECT_EQ(call("save_share_png", {{"filename", "card"}, {"data", bytes}}),
              (dir / "x.png").string());
    EXPECT_EQ(desktop->dialogs.back().proposed_name, "card.png");
    EXPECT_EQ(read_all(dir / "x.png"), "\x89PNG");
    desktop->script(platform::DialogAnswer());
    // The name `png` merely looks like an extension. It has no dot, so .png is still added.
    EXPECT_EQ(call("save_share_png", {{"filename", "png"}, {"data", bytes}}), "");
    EXPECT_EQ(desktop->dialogs.back().proposed_name, "png.png");

    // save_share_file keeps the chosen name as it is, without adding .pdf. The filter is named
    // after the extension of the requested file name.
    desktop->script(items({(dir / "notes").string()}));
    EXPECT_EQ(call("save_share_file", {{"filename", "notes.pdf"}, {"data", {65}}}),
              (dir / "notes").string());
    EXPECT_EQ(desktop->dialogs.back().filter->name, "pdf file");
    EXPECT_EQ(read_all(dir / "notes"), "A");

    // write_png only into a folder chosen in this run, never over a file.
    EXPECT_FALSE(
        call("write_png", {{"dir", dir.string()}, {"filename", "photo.png"}, {"data", bytes}}));
    // Picking the folder is what permits the writes: the same call failed just before and succeeds
    // from here on.
    desktop->script(items({dir.string()}));
    EXPECT_EQ(call("pick_directory"), dir.string());
    // Three identical calls: the first takes the plain name, then counting starts at 2. Nothing is
    // overwritten and the answer tells which name was used.
    for (const char* expected : {"photo.png", "photo-2.png", "photo-3.png"})
        EXPECT_EQ(
            call("write_png", {{"dir", dir.string()}, {"filename", "photo.png"}, {"data", bytes}}),
            (dir / expected).string());
    // The extension follows the requested name and not the content: these bytes begin like a PNG,
    // yet .JPEG becomes .jpg.
    EXPECT_EQ(call("write_png", {{"dir", dir.string()}, {"filename", "IMG.JPEG"}, {"data", bytes}}),
              (dir / "IMG.jpg").string());
    EXPECT_EQ(read_all(dir / "photo-3.png"), "\x89PNG");
}

TEST_F(ShellCommands, ReportCsvIsFetchedAfterTheDialog) {
    const fs::path csv = resources.path() / "report.csv";
    const nlohmann::json body = {{"source", 1}};

    desktop->script(platform::DialogAnswer());
    // Nothing needs to listen on this address. Because the dialog comes first, a cancelled save
    // ends before the request; fetching first would give a connection error instead.
    EXPECT_EQ(
        server::save_report_csv_with(*desktop, "http://127.0.0.1:9", "tok", "r.csv", body),
        "");
    EXPECT_EQ(desktop->dialogs.back().filter->name, "csv file");

    {
        OneShotServer failing("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 2\r\n"
                              "Connection: close\r\n\r\nno");
        desktop->script(items({csv.string()}));
        // A server error is reported with its status and the full address.
        EXPECT_EQ(
            server::save_report_csv_with(*desktop, failing.base_url(), "tok", "r.csv", body),
            CommandAnswer(
                std::unexpected("HTTP status server error (500 Internal Server Error) for url (" +
                                failing.base_url() + "/source/report.csv)")));
        // The path was already chosen when the request failed, so this makes sure that no empty or
        // partial report is left there.
        EXPECT_FALSE(fs::exists(csv));
    }
    // The six body bytes are a ; b, CR, LF and 0xFF. The last one is not valid UTF-8 and the line
    // break is in Windows form, so the comparison below fails if the body is converted as text on
    // its way to disk.
    OneShotServer ok(
        "HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\na;b\r\n\xff");
    desktop->script(items({csv.string()}));
    EXPECT_EQ(server::save_report_csv_with(*desktop, ok.base_url(), "tok", "r.csv", body),
              csv.string());
    EXPECT_EQ(read_all(csv), "a;b\r\n\xff");
    const std::string& request = ok.request();
    EXPECT_TRUE(request.starts_with("POST /source/report.csv HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("Authorization: Bearer tok\r\n"), std::string::npos);
    // The body goes out as compact JSON and nothing follows it.
    EXPECT_TRUE(request.ends_with(R"({"source":1})"));
}

/// zenity as a user who goes to `folder`, presses Save on the proposed name and, asked whether
/// to replace a file that is there, declines: the dialog stays open until they cancel it.
std::string declining_zenity(const fs::path& folder) {
    // A relative proposed name is placed under `folder`. If the file exists and
    // --confirm-overwrite was passed, the script exits with 1 and prints nothing, like a cancelled
    // dialog. Without that option it prints the path as accepted, so a caller that forgets to ask
    // would go on to replace the file. The folder is pasted into double quotes, so its path must
    // not contain characters that are special to the shell there.
    return "#!/bin/sh\n"
           "name=; ask=\n"
           "for arg in \"$@\"; do case \"$arg\" in\n"
           "  --filename=*) name=\"${arg#--filename=}\" ;;\n"
           "  --confirm-overwrite) ask=1 ;;\n"
           "esac; done\n"
           "case \"$name\" in /*) path=\"$name\" ;; *) path=\"" + folder.string() + "/$name\" ;; esac\n"
           "if [ -e \"$path\" ] && [ -n \"$ask\" ]; then exit 1; fi\n"
           "printf '%s\\n' \"$path\"\n";
}

TEST_F(ShellCommands, SystemSaveDialogAsksBeforeReplacingAFile) {
    testing_support::TempDir bin;
    const fs::path photos = resources.path() / "photos";
    fs::create_directories(photos);
    testing_support::write_file(bin.path() / "zenity", declining_zenity(photos));
    // Without the execute permission the script could not be started as zenity.
    fs::permissions(bin.path() / "zenity", fs::perms::owner_all);
    const DesktopEnv env(bin.path(), ":99");
    server::ServerOptions options;
    options.app_support_dir = resources.path() / "support";
    options.desktop = platform::system_desktop_services();
    // Replaces the state built by the fixture. From here on the calls use the system desktop, and
    // the scripted one no longer sees them.
    state = server::ServerState(std::move(options));

    struct Case {
        std::string command;
        nlohmann::json args;
        std::string existing;
    };
    const nlohmann::json card = {255, 216, 255, 224};
    // `existing` is the name the dialog should propose, extension included: DSC_0203 becomes
    // DSC_0203.png and report becomes report.zip. The extension has to be there before the dialog
    // opens, or the question about replacing would concern a different file.
    const Case cases[] = {
        {"save_share_file", {{"filename", "DSC_0203.jpg"}, {"data", card}}, "DSC_0203.jpg"},
        {"save_share_png", {{"filename", "DSC_0203"}, {"data", card}}, "DSC_0203.png"},
        {"save_report_csv", {{"filename", "report.csv"}, {"body", {{"source", 1}}}}, "report.csv"},
        {"save_bug_report", {{"report", nlohmann::json::object()}, {"fileName", "report"}},
         "report.zip"},
    };
    // Differs from `card` from the fourth byte on, 0xE1 against 224 (0xE0), so any overwrite
    // changes the content.
    const std::string photo = "\xff\xd8\xff\xe1 the original photo";
    for (const Case& c : cases) {
        testing_support::write_file(photos / c.existing, photo);
        EXPECT_EQ(call(c.command, c.args), CommandAnswer(nlohmann::json(""))) << c.command;
        EXPECT_TRUE(read_all(photos / c.existing) == photo) << c.existing << " was replaced";
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(photos))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted first. Files from earlier rows stay
    // in place, which makes four at the end; a fifth would be a leftover or a copy under another
    // name.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DSC_0203.jpg", "DSC_0203.png", "report.csv",
                                               "report.zip"}));
}

TEST_F(ShellCommands, ChangedNameOverAFileIsAskedAboutAgain) {
    const fs::path dir = resources.path() / "out";
    fs::create_directories(dir);
    // `chosen` is the first dialog's answer, `second` the answer when asked again, and `png` what
    // card.png must hold afterwards.
    struct Case {
        std::string chosen;
        platform::DialogAnswer second;
        CommandAnswer answer;
        std::string png;
    };
    // card.jpg and card both turn into card.png, which exists, while the user agreed only to the
    // name they typed. Hence the second dialog. Cancelling it keeps OLD; choosing card.png itself
    // in the last row is consent to that exact name, so the file is replaced.
    const Case cases[] = {
        {"card.jpg", platform::DialogAnswer(), nlohmann::json(""), "OLD"},
        {"card", platform::DialogAnswer(), nlohmann::json(""), "OLD"},
        {"card.jpg", items({(dir / "card.png").string()}), nlohmann::json((dir / "card.png").string()),
         "\x89PNG"},
    };
    for (const Case& c : cases) {
        // Restored for each row, so a row does not depend on what the previous one wrote.
        testing_support::write_file(dir / "card.png", "OLD");
        desktop->dialogs.clear();
        desktop->script(items({(dir / c.chosen).string()}));
        desktop->script(c.second);
        EXPECT_EQ(call("save_share_png", {{"filename", "card"}, {"data", {137, 80, 78, 71}}}),
                  c.answer)
            << c.chosen;
        // Exactly two: the name confirmed in the second dialog needs no further change, so there
        // is no third. The assertion also protects the [1] lookups below.
        ASSERT_EQ(desktop->dialogs.size(), 2u) << c.chosen;
        EXPECT_EQ(desktop->dialogs[1].proposed_name, "card.png");
        EXPECT_EQ(desktop->dialogs[1].start_dir, dir);
        EXPECT_EQ(desktop->dialogs[1].filter->name, "PNG Image");
        EXPECT_EQ(read_all(dir / "card.png"), c.png) << c.chosen;
        // Nothing may remain under the name typed first, since the data belongs under the .png
        // name.
        EXPECT_FALSE(fs::exists(dir / c.chosen)) << c.chosen;
    }
}

TEST_F(ShellCommands, NamesWithControlCharactersAreRefusedBeforeAnyDialog) {
    const fs::path dir = resources.path() / "out";
    fs::create_directories(dir);
    // The folder is picked first so that write_png is allowed to use it. Otherwise its refusal
    // could come from the folder and not from the name.
    desktop->script(items({dir.string()}));
    ASSERT_EQ(call("pick_directory"), dir.string());
    // Forgets the folder dialog, so the final check counts only dialogs opened by the refused
    // calls.
    desktop->dialogs.clear();
    const std::string refused =
        "The file name contains a control character (such as a NUL, a tab or a line break), "
        "so nothing was saved. Choose a name without one.";
    // The names with a NUL need an explicit length, as a plain literal would end there: run.sh,
    // the NUL and .png make 11 bytes. The bytes C2 85 are UTF-8 for U+0085, a control character
    // outside ASCII, so a check limited to values below 32 and 127 would miss it.
    const std::string names[] = {std::string("run.sh\0.png", 11), "a\nb.png", "tab\t.png",
                                 "del\x7f.png", "c1\xc2\x85.png", std::string("\0", 1)};
    const nlohmann::json bytes = {137, 80, 78, 71};
    for (const std::string& name : names) {
        const std::pair<std::string, nlohmann::json> calls[] = {
            {"save_share_png", {{"filename", name}, {"data", bytes}}},
            {"save_share_file", {{"filename", name}, {"data", bytes}}},
            {"save_report_csv", {{"filename", name}, {"body", nlohmann::json::object()}}},
            {"save_bug_report", {{"report", nlohmann::json::object()}, {"fileName", name}}},
            {"write_png", {{"dir", dir.string()}, {"filename", name}, {"data", bytes}}},
        };
        // Each of the six names goes through all five commands, and the same message is expected
        // 30 times, whether the name arrives as filename or fileName.
        for (const auto& [command, args] : calls)
            EXPECT_EQ(call(command, args), CommandAnswer(std::unexpected(refused)))
                << command << " " << common::debug_quoted(name);
    }
    EXPECT_TRUE(desktop->dialogs.empty());
    // write_png opens no dialog, so for that command the empty folder is the proof that nothing
    // was saved.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(ShellCommands, WritePngCountsUpOnlySoFar) {
    const fs::path dir = resources.path() / "full";
    fs::create_directories(dir);
    // Permits the folder directly, without going through a dialog.
    server::remember_picked_dir(dir);
    // Each file contains its own name, so an overwrite would be noticed.
    for (const char* name : {"photo.png", "photo-2.png", "photo-3.png"})
        testing_support::write_file(dir / name, name);
    const std::uint8_t bytes[] = {137, 80, 78, 71};
    // The limit counts the plain name as a try: 3 covers photo.png, photo-2.png and photo-3.png,
    // all taken. With 4, as below, photo-4.png is reached and written.
    auto full = server::write_png_into(dir, "photo.png", bytes, 3);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message,
              "write_png: no free name for photo.png in " + dir.string() +
                  " after 3 tries; choose another name or folder");
    EXPECT_EQ(read_all(dir / "photo-3.png"), "photo-3.png");
    EXPECT_EQ(server::write_png_into(dir, "photo.png", bytes, 4), dir / "photo-4.png");
    EXPECT_EQ(read_all(dir / "photo-4.png"), "\x89PNG");
}

/// Whether the target existed when the atomic write was about to publish its bytes.
std::optional<bool> target_seen_before_publish;
// The hook below captures nothing, so it finds the path and leaves its result in these globals.
// The path has to be set before the write starts.
fs::path publish_target;

TEST_F(ShellCommands, WritePngNeverShowsAnEmptyFile) {
    const fs::path dir = resources.path() / "slides";
    fs::create_directories(dir);
    server::remember_picked_dir(dir);
    publish_target = dir / "slide.png";
    // The hook runs when the bytes are ready but not yet under their final name. A name reserved
    // by creating an empty file first would already exist at this moment.
    platform::set_before_rename_hook_for_testing(
        [](const fs::path&) { target_seen_before_publish = fs::exists(publish_target); });
    const std::uint8_t bytes[] = {137, 80, 78, 71};
    auto written = server::write_png_into(dir, "slide.png", bytes);
    // Removed before the checks, because the hook is process-wide and would otherwise also run for
    // writes in later tests.
    platform::set_before_rename_hook_for_testing(nullptr);
    EXPECT_EQ(written, dir / "slide.png");
    // The optional starts out empty, and an empty optional does not equal false, so this also
    // fails if the hook never ran.
    EXPECT_EQ(target_seen_before_publish, false) << "the name showed an empty file first";
    EXPECT_EQ(read_all(dir / "slide.png"), "\x89PNG");
}

} // namespace shell_tests
