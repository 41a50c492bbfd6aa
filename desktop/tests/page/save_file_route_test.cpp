// Saving the page's files over a real server: the bytes of a large export come as the raw body
// of POST "/shell/save-file" and are written, unchanged, where the (scripted) dialog answers;
// the route keeps the token, origin and window rules of the command bridge.
#include "desktop/tests/page/page_server.hpp"

#include "desktop/tests/shell/scripted_desktop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <fmt/format.h>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using page_tests::PageServer;

// Binary mode keeps line endings and other bytes as they are on disk. A file that cannot be opened
// reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/// `size` bytes that begin with `head` and run through every byte value.
std::string file_of(std::string head, std::size_t size) {
    head.reserve(size);
    // Counting starts after the head, so the total is exactly size. A head already longer than
    // size is returned whole.
    for (std::size_t i = head.size(); i < size; ++i)
        head.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    return head;
}

// Percent-encodes a query value byte by byte: "a b/c" becomes "a%20b%2Fc", and a two-byte UTF-8
// letter becomes two escapes. The loop variable is unsigned because isalnum is undefined for
// negative values, which a plain char could hold.
std::string escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out.push_back(static_cast<char>(c));
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// The server gets a scripted desktop in place of real dialogs. Its constructor runs the lambda,
// which reads desktop, so desktop has to stay declared before server.
class SaveFileRoute : public ::testing::Test {
protected:
    SaveFileRoute()
        : server(page_tests::table_of(page_tests::fixture_files()),
                 [this](server::ServerOptions options) {
                     options.desktop = desktop;
                     return server::ServerState(std::move(options));
                 }) {}

    // The token is a default argument, so a test that passes {} for the headers sends none. Only
    // filename is escaped here; cmd, window and extra go into the query as they are, and callers
    // must encode them where needed.
    test_http::Answer save(const std::string& cmd, const std::string& filename,
                           const std::string& bytes, const std::string& window = "main",
                           std::vector<std::pair<std::string, std::string>> headers = {
                               {"Authorization", server_tests::bearer()}},
                           const std::string& extra = "") {
        headers.emplace_back("Content-Type", "application/octet-stream");
        return server.fetch("POST",
                            "/shell/save-file?cmd=" + cmd + "&window=" + window +
                                "&filename=" + escaped(filename) + extra,
                            std::move(headers), bytes);
    }

    // Parsing without exceptions turns a body that is not JSON into a discarded value, so a
    // comparison with the expected object fails and nothing is thrown.
    static nlohmann::json body_of(const test_http::Answer& answer) {
        return nlohmann::json::parse(answer.body, nullptr, false);
    }

    testing_support::TempDir out;
    std::shared_ptr<shell_tests::ScriptedDesktop> desktop =
        std::make_shared<shell_tests::ScriptedDesktop>();
    PageServer server;
};

TEST_F(SaveFileRoute, LargeExportsAreWrittenWhereTheDialogAnswers) {
    struct Case {
        std::string filename;
        std::string bytes;
        std::string chosen;
        std::string filter;
    };
    // Each chosen name differs from the proposed one, so the test can tell that the file goes
    // where the dialog answered and not under the page's name. The filter name follows the
    // extension of the proposed name, for example "png file".
    const Case cases[] = {
        {"IMG_0420.png", file_of("\x89PNG\r\n\x1a\n", 5 * 1024 * 1024), "heron card.png", "png file"},
        {"IMG_0420_10x15.pdf", file_of("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", 20 * 1024 * 1024),
         "print.pdf", "pdf file"},
        {"Camargue_journal.html",
         file_of("<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>Été</title>",
                 3 * 1024 * 1024),
         "Camargue.html", "html file"},
    };
    for (const Case& c : cases) {
        // The answer is queued before the request, because the dialog is asked for while the
        // request is being handled.
        desktop->script(platform::DialogAnswer(std::vector<std::string>{(out / c.chosen).string()}));
        auto answer = save("save_share_file", c.filename, c.bytes);
        ASSERT_EQ(answer.status, 200) << c.filename << ": " << answer.body.substr(0, 200);
        EXPECT_EQ(body_of(answer),
                  (nlohmann::json{{"ok", true}, {"value", (out / c.chosen).string()}}));
        EXPECT_EQ(desktop->dialogs.back().proposed_name, c.filename);
        EXPECT_EQ(desktop->dialogs.back().filter->name, c.filter);
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of both files.
        EXPECT_TRUE(read_all(out / c.chosen) == c.bytes) << c.filename << " differs on disk";
    }
}

TEST_F(SaveFileRoute, TheSameFileAsNumbersIsRefusedByTheCommandRoute) {
    const std::string png = file_of("\x89PNG\r\n\x1a\n", 5 * 1024 * 1024);
    nlohmann::json numbers = nlohmann::json::array();
    // Written as numbers, a byte takes up to three digits and a comma, so these 400,000 bytes
    // become about 1.4 million characters. That is already over the limit of the command route.
    // The unsigned loop variable keeps values in 0 to 255, where a plain char could turn negative.
    for (unsigned char c : png.substr(0, 400'000)) numbers.push_back(c);
    auto answer = server.invoke("save_share_file", "main", {{"filename", "a.png"}, {"data", numbers}});
    EXPECT_EQ(answer.status, 413);
    // The body is refused before the command runs, so the user never sees a dialog.
    EXPECT_TRUE(desktop->dialogs.empty());
}

TEST_F(SaveFileRoute, CancelWriteIntoAPickedFolderAndSavePng) {
    // An empty answer stands for a cancelled dialog. That is no error: the call succeeds with an
    // empty path, and nothing is written.
    desktop->script(platform::DialogAnswer());
    EXPECT_EQ(body_of(save("save_share_file", "card.jpg", "JPEG")),
              (nlohmann::json{{"ok", true}, {"value", ""}}));
    EXPECT_TRUE(fs::is_empty(out.path()));

    // A folder the user did not pick in this run is refused; one picked takes the slides.
    const std::string slide = file_of("\x89PNG", 3 * 1024 * 1024);
    const std::string dir = "&dir=" + escaped(out.path().string());
    // The folder exists and the token is valid; the call fails only because the folder has not
    // been picked yet. The same request succeeds after pick_directory below.
    EXPECT_EQ(body_of(save("write_png", "slide.png", slide, "main",
                           {{"Authorization", server_tests::bearer()}}, dir))["ok"],
              false);
    desktop->script(platform::DialogAnswer(std::vector<std::string>{out.path().string()}));
    ASSERT_EQ(body_of(server.invoke("pick_directory", "main"))["value"], out.path().string());
    // The same name is sent twice. The second file becomes "slide-2.png", so an earlier slide is
    // not overwritten.
    for (const char* name : {"slide.png", "slide-2.png"})
        EXPECT_EQ(body_of(save("write_png", "slide.png", slide, "main",
                               {{"Authorization", server_tests::bearer()}}, dir)),
                  (nlohmann::json{{"ok", true}, {"value", (out / name).string()}}));
    EXPECT_TRUE(read_all(out / "slide-2.png") == slide);

    // The dialog answers "x.jpg", but the command writes a PNG, so the extension is replaced and
    // the returned path is that of "x.png".
    desktop->script(platform::DialogAnswer(std::vector<std::string>{(out / "x.jpg").string()}));
    EXPECT_EQ(body_of(save("save_share_png", "card", slide))["value"], (out / "x.png").string());
    EXPECT_TRUE(read_all(out / "x.png") == slide);
}

TEST_F(SaveFileRoute, KeepsTheRulesOfTheCommandBridge) {
    EXPECT_EQ(save("save_share_file", "a.pdf", "%PDF", "main", {}).status, 401);
    // The token is valid here, so the 403 comes from the foreign Origin alone.
    EXPECT_EQ(save("save_share_file", "a.pdf", "%PDF", "main",
                   {{"Authorization", server_tests::bearer()}, {"Origin", "http://example.com"}})
                  .status,
              403);
    // A window that may not use the command gets an ordinary answer with "ok" false, unlike the
    // token and origin failures, which are told by the status.
    EXPECT_EQ(body_of(save("save_share_file", "a.pdf", "%PDF", "reference"))["ok"], false);
    // Only the commands that write a file the page made; nothing else takes a raw body.
    EXPECT_EQ(save("local_api_token", "a.pdf", "%PDF").status, 400);
    // The query has no filename, which is a malformed request and not a failed save, hence 400.
    EXPECT_EQ(server.fetch("POST", "/shell/save-file?cmd=save_share_file&window=main",
                           {{"Authorization", server_tests::bearer()}}, "%PDF")
                  .status,
              400);
    // No dialog answer was queued in this test. The check covers every call above, so each refusal
    // came before the user was asked.
    EXPECT_TRUE(desktop->dialogs.empty()) << "no dialog for a refused call";
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(SaveFileRoute, ANulInTheNameIsRefusedAndAnsweredEveryTime) {
    // The folder is picked first, so that write_png can be refused only for the name and not for
    // an unknown folder.
    desktop->script(platform::DialogAnswer(std::vector<std::string>{out.path().string()}));
    ASSERT_EQ(body_of(server.invoke("pick_directory", "main"))["value"], out.path().string());
    const nlohmann::json refused = {
        {"ok", false},
        {"error", "The file name contains a control character (such as a NUL, a tab or a line "
                  "break), so nothing was saved. Choose a name without one."}};
    // write_png comes twice to show that one refusal does not keep the route from answering the
    // next call.
    for (const char* cmd : {"write_png", "write_png", "save_share_png", "save_share_file"}) {
        // The address is built by hand, because save() would escape the "%" of "%00" into "%25".
        // Cut at the NUL, the name would be "run.sh" and lose its harmless ending, so the whole
        // name has to be refused.
        auto answer = server.fetch("POST",
                                   "/shell/save-file?cmd=" + std::string(cmd) +
                                       "&window=main&dir=" + escaped(out.path().string()) +
                                       "&filename=run.sh%00.png",
                                   {{"Authorization", server_tests::bearer()},
                                    {"Content-Type", "application/octet-stream"}},
                                   "#!/bin/sh\n");
        ASSERT_EQ(answer.status, 200) << cmd;
        EXPECT_EQ(body_of(answer), refused) << cmd;
    }
    EXPECT_TRUE(fs::is_empty(out.path()));
    // The single dialog is the one from pick_directory; the two share commands were refused before
    // they asked for a place.
    EXPECT_EQ(desktop->dialogs.size(), 1u) << "only the folder was asked for";
}

} // namespace
