// The web-view guard's decisions at the window boundaries, its statistics, log line, notice
// texts and crash-dump search.
#include "desktop/webview_guard/webview_guard.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/diagnostics/webview_crashes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using webview_guard::Action;
using webview_guard::FailureKind;

// The failure kinds the tests use. A FailureKind can also hold a number without a name here, such
// as 9 or 12 below: the guard only logs it, and the log line writes it as other(12).
constexpr FailureKind BROWSER{0}, RENDER{1}, UNRESPONSIVE{2}, GPU{6};

TEST(WebviewGuard, DecisionsAtTheWindowBoundaries) {
    // One failure, its time in seconds after the start of the case, and the action the guard must
    // choose.
    struct Step {
        FailureKind kind;
        std::chrono::seconds at;
        Action action;
    };
    // The steps of a case run in order on one GuardState, so an earlier step decides what a later
    // one gives.
    struct Case {
        std::string_view name;
        std::vector<Step> steps;
    };
    // Reloads at 0, 10 and 20 s use up the three allowed in 600 s, so 30 s gives up and 40 s only
    // logs. At 601 s only those at 10 and 20 s count, which leaves room for one more. A watch
    // works alike: 121 s is too late for the one begun at 0 s and starts another, and 200 s is 79
    // s into that.
    const Case cases[] = {
        {"three reloads, then one give-up per 600 s",
         {{RENDER, 0s, Action::Reload},
          {RENDER, 10s, Action::Reload},
          {RENDER, 20s, Action::Reload},
          {RENDER, 30s, Action::GiveUp},
          {RENDER, 40s, Action::LogOnly},
          {RENDER, 601s, Action::Reload}}}, // the reload at 0 s no longer counts
        {"exactly 600 s still counts",
         {{RENDER, 0s, Action::Reload},
          {RENDER, 1s, Action::Reload},
          {RENDER, 2s, Action::Reload},
          {RENDER, 600s, Action::GiveUp}}},
        {"unresponsive twice within 120 s reloads",
         {{UNRESPONSIVE, 0s, Action::Watch}, {UNRESPONSIVE, 120s, Action::Reload}}},
        {"unresponsive again after 121 s starts a new watch",
         {{UNRESPONSIVE, 0s, Action::Watch},
          {UNRESPONSIVE, 121s, Action::Watch},
          {UNRESPONSIVE, 200s, Action::Reload}}},
        {"a renderer exit clears the watch",
         {{UNRESPONSIVE, 0s, Action::Watch},
          {RENDER, 5s, Action::Reload},
          {UNRESPONSIVE, 10s, Action::Watch}}},
        {"the browser and the GPU process",
         {{RENDER, 0s, Action::Reload},
          {RENDER, 1s, Action::Reload},
          {RENDER, 2s, Action::Reload},
          {BROWSER, 3s, Action::BrowserGone},
          {GPU, 4s, Action::LogOnly},
          {FailureKind{9}, 5s, Action::LogOnly}}},
    };
    for (const Case& c : cases) {
        webview_guard::GuardState state;
        // Starting well after the clock's zero keeps the 600 s window before the first failure at
        // times above zero.
        const auto start = webview_guard::Clock::time_point{} + 10000s;
        for (const Step& step : c.steps)
            EXPECT_EQ(state.on_failure(step.kind, start + step.at), step.action)
                << c.name << " at " << step.at.count() << " s";
    }
}

TEST(WebviewGuard, StatisticsAndLogLine) {
    // The figures are shared by the whole process. They are cleared before and after, so this test
    // neither sees nor leaves counts from elsewhere.
    webview_guard::reset_stats_for_tests();
    EXPECT_EQ(
        webview_guard::stats_json().dump(),
        R"({"count":0,"lastAction":null,"lastAt":null,"lastExitCode":null,"lastKind":null,"lastReason":null})");
    // Health and diagnostics report the same figures while no guard runs.
    EXPECT_EQ(server::webview_crash_stats().dump(), webview_guard::stats_json().dump());
    // The count adds up over both records, while the "last" fields describe only the second one.
    webview_guard::record(GPU, {}, std::nullopt, Action::LogOnly);
    webview_guard::record(RENDER, {3}, -1073741819, Action::Reload);
    const nlohmann::json stats = webview_guard::stats_json();
    EXPECT_EQ(stats["count"], 2);
    EXPECT_EQ(stats["lastKind"], "renderExited");
    EXPECT_EQ(stats["lastReason"], "crashed");
    EXPECT_EQ(stats["lastExitCode"], -1073741819);
    EXPECT_EQ(stats["lastAction"], "Reload");
    // The time comes from the real clock, so only a lower bound can be checked.
    EXPECT_GT(stats["lastAt"].get<std::uint64_t>(), 1'700'000'000u);
    webview_guard::reset_stats_for_tests();

    // Missing details stay visible: no reason reads "unknown", no exit code reads "?", and an
    // empty process name keeps its quotes.
    EXPECT_EQ(webview_guard::log_line(RENDER, {}, std::nullopt, "", Action::Reload),
              "[webview] process failed: kind=renderExited reason=unknown exitCode=? process=\"\" "
              "\u2192 Reload");
    // The name is cut to 200 characters before it is escaped: the first part has 9, counting each
    // quote and the line break as one, which leaves 191 of the 300 x's.
    const std::string long_name = "say \"hi\"\n" + std::string(300, 'x');
    const std::string line =
        webview_guard::log_line(FailureKind{12}, {9}, 4, long_name, Action::LogOnly);
    EXPECT_EQ(line, "[webview] process failed: kind=other(12) reason=other(9) exitCode=4 "
                    "process=\"say \\\"hi\\\"\\n" +
                        std::string(191, 'x') + "\" \u2192 LogOnly");
}

TEST(WebviewGuard, NoticeTexts) {
    const auto [title, body] = webview_guard::crash_notice("de");
    EXPECT_EQ(title, "Das Wrenlo-Fenster ist abgestürzt");
    EXPECT_TRUE(body.starts_with("Das Wrenlo-Fenster ist abgestürzt. Die Analyse läuft im "
                                 "Hintergrund weiter.\n\nBeenden Sie Wrenlo"))
        << body;
    // There is no Portuguese text, so the English one is used.
    EXPECT_EQ(webview_guard::crash_notice("pt").first, "The Wrenlo window crashed");
    EXPECT_EQ(webview_guard::crash_notice("ja").first, "Wrenlo のウィンドウがクラッシュしました");
}

TEST(WebviewGuard, NewestDumpsUnderLocalAppData) {
    testing_support::TempDir base;
    testing_support::ScopedEnv env;
    // Without the variable there is no folder to search, and the result is an empty list, not an
    // error.
    env.unset("LOCALAPPDATA");
    EXPECT_TRUE(webview_guard::webview_crash_dumps().empty());

    // One app id gives three folders to search; the one at index 1 belongs to that id.
    const auto folders = webview_guard::crashpad_dirs(base.path(), {"io.vuda.Wrenlo"});
    ASSERT_EQ(folders.size(), 3u);
    EXPECT_EQ(folders[1], base / "io.vuda.Wrenlo" / "EBWebView" / "Crashpad" / "completed");
    for (const auto& folder : folders)
        fs::create_directories(folder);
    // Seven dumps, written a minute apart: the newest one is too large, "X.DMP" counts.
    struct Dump {
        fs::path folder;
        std::string name;
        std::size_t size;
    };
    // Listed from oldest to newest, so the position of an entry sets its age. big.dmp has 9 << 20
    // = 9437184 bytes.
    const Dump dumps[] = {
        {folders[0], "a.dmp", 10},        {folders[0], "b.dmp", 10}, {folders[1], "c.dmp", 10},
        {folders[1], "d.dmp", 10},        {folders[2], "X.DMP", 10}, {folders[2], "f.dmp", 10},
        {folders[0], "big.dmp", 9 << 20},
    };
    const auto now = fs::file_time_type::clock::now();
    // Counts down from 7: a.dmp is dated 7 minutes back, and big.dmp, the last, 1 minute.
    int minutes = static_cast<int>(std::size(dumps));
    for (const Dump& d : dumps) {
        // The file is written first, since writing would replace the time set on the next line.
        testing_support::write_file(d.folder / d.name, std::string(d.size, 'd'));
        fs::last_write_time(d.folder / d.name, now - std::chrono::minutes(minutes--));
    }
    // Two entries that are no dumps: one has the wrong extension, the other is a folder with the
    // right one. Both are newer than the dumps, so they would come first if they were taken.
    testing_support::write_file(folders[0] / "notes.txt", "not a dump");
    fs::create_directories(folders[0] / "folder.dmp");

    env.set("LOCALAPPDATA", base.path().string());
    std::vector<std::string> names;
    for (const auto& [name, bytes] : webview_guard::webview_crash_dumps()) {
        names.push_back(name);
        EXPECT_EQ(bytes, std::string(10, 'd'));
    }
    // The three newest usable dumps across all folders, newest first: f at 2 minutes, X at 3 and d
    // at 4. The extension matches in any case, and the name keeps its spelling behind the prefix.
    EXPECT_EQ(names, (std::vector<std::string>{"webview2-crash-f.dmp", "webview2-crash-X.DMP",
                                               "webview2-crash-d.dmp"}));
}

} // namespace
