// The saved report over a scripted save dialog: the proposed and written names, what the archive
// holds for a bug report and for a suggestion, a stalled local server, cancel and no display.
#include "desktop/page/save_bug_report.hpp"

#include "core/common/base64.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/shell/one_shot_server.hpp"
#include "desktop/tests/shell/scripted_desktop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using shell::CommandAnswer;

// Long enough that it only occurs where it was written.
const std::string TOKEN = "test-token-9f0c3e7a1d2b4c5e6f708192a3b4c5d6e7f8";

// Keeps the order of the archive, which the tests below rely on when they look at the first and
// last entries.
std::vector<std::string> names_of(const std::vector<testing_support::ZipEntry>& entries) {
    std::vector<std::string> names;
    for (const auto& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Each test has its own folder and its own scripted desktop, whose recorded dialogs show what the
// user would have been asked.
class SaveBugReport : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }

    // The default address is for tests that need no answer from the local server.
    CommandAnswer save(const json& report, const std::string& file_name,
                       const std::string& base_url = "http://127.0.0.1:9") {
        auto outcome =
            server::save_bug_report_with(desktop, base_url, TOKEN, report, file_name);
        // A missing outcome fails here and is then turned into an error answer, so the caller's
        // comparison fails as well instead of reading an empty value.
        EXPECT_TRUE(outcome.has_value());
        return outcome ? *outcome : CommandAnswer(std::unexpected("no answer"));
    }
    // Sets the path that the next save dialog returns. A dialog without a scripted answer counts
    // as cancelled.
    void choose(const fs::path& path) { desktop.script(platform::DialogAnswer({path.string()})); }

    testing_support::TempDir dir;
    shell_tests::ScriptedDesktop desktop;
};

TEST_F(SaveBugReport, ProposedNamesAndCancel) {
    // An existing extension is recognised whatever its case and kept as written; otherwise .zip is
    // added.
    EXPECT_EQ(server::proposed_zip_name("report.ZIP"), "report.ZIP");
    EXPECT_EQ(server::proposed_zip_name("r"), "r.zip");
    // Nothing is scripted, so the dialog is cancelled. That is a success with an empty path, not
    // an error.
    EXPECT_EQ(save(json::object(), "r"), CommandAnswer(json("")));
    ASSERT_EQ(desktop.dialogs.size(), 1u);
    const auto& request = desktop.dialogs.back();
    EXPECT_EQ(request.kind, platform::DialogKind::save_file);
    EXPECT_EQ(request.proposed_name, "r.zip");
    EXPECT_EQ(request.filter->name, "Zip");
    EXPECT_EQ(request.filter->extensions, std::vector<std::string>{"zip"});
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The platform's error for a missing graphical session is replaced by the message meant for
    // the page.
    desktop.script(
        std::unexpected(Error{Errc::unavailable, std::string(platform::NO_GRAPHICAL_SESSION)}));
    EXPECT_EQ(save(json::object(), "r"),
              CommandAnswer(std::unexpected(std::string(server::NO_SAVE_DIALOG))));
    // A report of the wrong shape is refused as a bad command argument, and the message names the
    // member at fault.
    EXPECT_EQ(save({{"title", 1}}, "r"),
              CommandAnswer(std::unexpected(std::string(
                  "invalid args `report` for command `save_bug_report`: title: invalid type, "
                  "expected a string"))));
}

TEST_F(SaveBugReport, ZipNameOverAFileIsAskedAboutAgain) {
    // The user picks "r", but the archive would be written to "r.zip". The dialog only asked about
    // "r", so the existing file must not be overwritten without a second question.
    testing_support::write_file(dir / "r.zip", "an older archive");
    choose(dir / "r");
    // Only the first dialog has an answer. The second one is cancelled, which leaves the older
    // archive untouched.
    EXPECT_EQ(save(json::object(), "r"), CommandAnswer(json("")));
    ASSERT_EQ(desktop.dialogs.size(), 2u);
    EXPECT_EQ(desktop.dialogs[1].proposed_name, "r.zip");
    EXPECT_EQ(desktop.dialogs[1].start_dir, dir.path());
    EXPECT_EQ(testing_support::read_file(dir / "r.zip"), "an older archive");
    EXPECT_FALSE(fs::exists(dir / "r"));
}

TEST_F(SaveBugReport, BugReportArchiveHoldsTextLogsDiagnosticsAndFiles) {
    applog::durable("[test] saved report line with " + TOKEN);
    // The body is 11 bytes long with its final newline, which must match the Content-Length.
    shell_tests::OneShotServer local("HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: "
                                     "close\r\n\r\n{\"live\":1}\n");
    // The chosen extension .txt is replaced, so the answer names r.zip and no r.txt appears.
    choose(dir / "r.txt");
    // The data of the second file is not base64, so it is left out and a.png ends up as the last
    // entry.
    const json report = {{"title", "Crash"},
                         {"failure", " zoho_refused "},
                         {"attachments",
                          {{{"name", "a.png"}, {"data", common::base64_encode("A")}},
                           {{"name", "broken"}, {"data", "%%"}}}}};
    EXPECT_EQ(save(report, "r", local.base_url()), CommandAnswer(json((dir / "r.zip").string())));
    EXPECT_FALSE(fs::exists(dir / "r.txt"));
    // The live diagnostics come from the running server over HTTP, with the token as the bearer.
    EXPECT_TRUE(local.request().starts_with("GET /debug/diagnostics HTTP/1.1\r\n"));
    EXPECT_NE(local.request().find("Authorization: Bearer " + TOKEN + "\r\n"), std::string::npos);

    const auto entries =
        testing_support::read_zip_entries(testing_support::read_file(dir / "r.zip"));
    const auto names = names_of(entries);
    // At least the text, one log, the diagnostics and the one good file. The number of logs is not
    // fixed, so later entries are found from the end or by name.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(names.front(), "wrenlo-report.txt");
    EXPECT_EQ(entries.front().content.rfind("Wrenlo Bug report\n\nTitle: Crash\n", 0), 0u);
    EXPECT_EQ(names.back(), "a.png");
    EXPECT_EQ(names[names.size() - 2], "wrenlo-diagnostics.json");
    // The server's answer is stored byte for byte, including its newline.
    EXPECT_EQ(entries[names.size() - 2].content, "{\"live\":1}\n");
    const auto log = std::find(names.begin(), names.end(), "wrenlo-app.log");
    // Must stop the test here, because the position of the log is used as an index below.
    ASSERT_NE(log, names.end());
    const std::string& log_text = entries[static_cast<std::size_t>(log - names.begin())].content;
    // The token must be gone while the rest of its line stays, as in the archive sent to the desk.
    EXPECT_EQ(log_text.find(TOKEN), std::string::npos);
    EXPECT_NE(log_text.find("saved report line with [redacted]"), std::string::npos);
    EXPECT_NE(server_tests::log_text().find(
                  "[report-bug] fallback: saved locally (zoho_refused) \u00b7 "),
              std::string::npos);
}

TEST_F(SaveBugReport, SuggestionHoldsOnlyItsTextAndFiles) {
    // The chosen name already has the extension in capitals, so it is neither changed nor
    // extended.
    choose(dir / "s.ZIP");
    const json report = {
        {"kind", "suggestion"},
        {"attachments", {{{"name", "idea.txt"}, {"data", common::base64_encode("i")}}}}};
    EXPECT_EQ(save(report, "s.ZIP"), CommandAnswer(json((dir / "s.ZIP").string())));
    const auto entries =
        testing_support::read_zip_entries(testing_support::read_file(dir / "s.ZIP"));
    // The full list is compared, which rules out logs and diagnostics in a suggestion.
    EXPECT_EQ(names_of(entries), (std::vector<std::string>{"wrenlo-report.txt", "idea.txt"}));
}

TEST_F(SaveBugReport, StalledServerOnlyLeavesTheDiagnosticsOut) {
    // The request for diagnostics gets no answer, so saving has to give up on it after a while and
    // still write the archive.
    shell_tests::StalledServer stalled;
    choose(dir / "late");
    EXPECT_EQ(save({{"title", "Late"}}, "late", stalled.base_url()),
              CommandAnswer(json((dir / "late.zip").string())));
    const auto names =
        names_of(testing_support::read_zip_entries(testing_support::read_file(dir / "late.zip")));
    EXPECT_EQ(names.front(), "wrenlo-report.txt");
    // The missing diagnostics show only as an absent entry; the command itself reports success.
    EXPECT_EQ(std::count(names.begin(), names.end(), "wrenlo-diagnostics.json"), 0);
}

TEST(SaveBugReportCommand, IsATaskOfTheCommandTable) {
    // Kept in a local because the iterator found below points into it.
    const auto table = server::commands();
    const auto row = std::find_if(table.begin(), table.end(), [](const auto& command) {
        return command.name == "save_bug_report";
    });
    ASSERT_NE(row, table.end());
    EXPECT_EQ(row->runs, server::Runs::task);
}

} // namespace
