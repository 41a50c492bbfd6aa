// The request journal, its text form, and the request log's slow-or-fat rule.
#include "desktop/server/request_journal.hpp"

#include "desktop/server/request_log.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

namespace {

// The journal is reached through free functions and holds state for the whole process, so entries
// from one test would show up in the next. Clearing on both sides lets the tests compare exact
// dumps and counts, and leaves nothing behind for other suites in the same binary.
class Journal : public testing::Test {
protected:
    void SetUp() override { server::clear_for_tests(); }
    void TearDown() override { server::clear_for_tests(); }
};

// 2026-12-17 08:15:30.250 UTC in milliseconds since the epoch.
constexpr std::uint64_t T0 = 1'797'495'330'250;

TEST_F(Journal, EmptyJournalIsOneLine) {
    EXPECT_EQ(server::dump(), "Last 0 requests (UTC, oldest first):\n");
}

// Milliseconds are rounded for display: 12.4 prints as 12, 0.6 as 1, and 1500.5 as 1500 where
// rounding halves up would give 1501. Sizes use powers of 1024, so 2048 is 2.0 KB and 3'145'728,
// or 3 * 1024 * 1024, is 3.0 MB. An entry without a size prints "stream". The summary drops the
// query from /batch, while the list keeps it.
TEST_F(Journal, EntryLinesAndSizes) {
    server::record_at(T0, "GET", "/thumbnail/7", 200, 12.4, 2048);
    server::record_at(T0 + 1, "POST", "/batch?x=1", 404, 0.6, 3'145'728);
    server::record_at(T0 + 2, "GET", "/events", 200, 1500.5, std::nullopt);
    EXPECT_EQ(server::dump(), "Last minute, by path (requests, total ms):\n"
                               "      1          1 ms  /batch\n"
                               "      1       1500 ms  /events\n"
                               "      1         12 ms  /thumbnail/7\n"
                               "\n"
                               "Last 3 requests (UTC, oldest first):\n"
                               "08:15:30.250 200 GET /thumbnail/7 12 ms 2.0 KB\n"
                               "08:15:30.251 404 POST /batch?x=1 1 ms 3.0 MB\n"
                               "08:15:30.252 200 GET /events 1500 ms stream\n");
}

TEST_F(Journal, SummaryGroupsByPathWithinTheLastMinute) {
    // The two oldest entries lie one millisecond apart, on either side of the limit: exactly
    // 60'000 ms old still counts, 60'001 does not. dump() is given no time, so this split holds
    // only if the window is measured from a recorded time and not from the clock.
    server::record_at(T0 - 60'001, "GET", "/old", 200, 1, 0);
    server::record_at(T0 - 60'000, "GET", "/edge", 200, 1, 0);
    server::record_at(T0, "GET", "/batch?x=1", 200, 2, 0);
    server::record_at(T0, "GET", "/batch?x=2", 200, 3, 0);
    std::string text = server::dump();
    // The two /batch requests differ only in their query, so they share one key: 2 requests and 2
    // + 3 = 5 ms.
    EXPECT_NE(text.find("      2          5 ms  /batch\n"), std::string::npos);
    EXPECT_NE(text.find("  /edge\n"), std::string::npos);
    EXPECT_EQ(text.find("  /old\n"), std::string::npos);
    EXPECT_NE(text.find(" GET /batch?x=1 "), std::string::npos);
    EXPECT_NE(text.find(" GET /old "), std::string::npos); // still listed, only not summarised
}

TEST_F(Journal, SummaryKeepsTwentyPaths) {
    for (int i = 0; i < 25; ++i)
        server::record_at(T0, "GET", "/p" + std::to_string(i), 200, 1, 0);
    std::string text = server::dump();
    std::size_t summary_end = text.find("\n\n");
    // The range stops at the first of the two newlines, so the newline of the last key line is not
    // counted. A header and 20 key lines therefore give 20, not 21.
    std::size_t lines = std::count(text.begin(), text.begin() + summary_end, '\n');
    EXPECT_EQ(lines, 20u); // the header line ends before the 20 key lines
}

TEST_F(Journal, KeepsTheNewestThousand) {
    // One entry more than the journal holds, so exactly the oldest, /r0, must drop out. The
    // searches below end with a space because "/r1" alone would also match /r10 or /r1000.
    for (int i = 0; i < 1001; ++i)
        server::record_at(T0 + i, "GET", "/r" + std::to_string(i), 200, 1, 0);
    std::string text = server::dump();
    EXPECT_NE(text.find("Last 1000 requests"), std::string::npos);
    EXPECT_EQ(text.find(" GET /r0 "), std::string::npos);
    EXPECT_NE(text.find(" GET /r1 "), std::string::npos);
    EXPECT_NE(text.find(" GET /r1000 "), std::string::npos);
}

TEST_F(Journal, LongTargetsAreCutAtACharacterBoundary) {
    std::string ascii(500, 'a');
    // The limit of 400 counts bytes of the target; the ellipsis comes on top of it.
    EXPECT_EQ(server::cut_target(ascii), std::string(400, 'a') + "…");
    std::string multibyte = std::string(399, 'a') + "é" + std::string(100, 'b'); // é spans 399-400
    // The é takes two bytes, so a cut at 400 would leave half of it and make the text invalid
    // UTF-8. The cut moves back to 399 instead.
    EXPECT_EQ(server::cut_target(multibyte), std::string(399, 'a') + "…");
    // A target of exactly 400 bytes is left whole and gets no ellipsis.
    EXPECT_EQ(server::cut_target(std::string(400, 'c')), std::string(400, 'c'));
}

TEST_F(Journal, RequestLogRecordsAndKeepsQuietPathsOffStderr) {
    server::Router router = server::build_router(server_tests::test_state());
    testing::internal::CaptureStderr();
    server_tests::call(router, "GET", "/stats");
    // The plug-in's poll carries the token; without it the refusal is a security line.
    server_tests::call(router, "GET", "/pending-actions?wait=0",
                       {{"authorization", server_tests::bearer()}});
    server_tests::call(router, "GET", "/nothing-here");
    // A request refused for its token must still reach the journal, as the 401 entry checked below
    // shows, so recording has to happen outside the token check.
    server_tests::call_without_token(router, "POST", "/admin/reset");
    // The dump is made while this request is still being handled, before its own entry is written.
    // That is why it reports four requests and does not list itself. The call stays inside the
    // capture because its stderr line is checked too.
    auto recent = server_tests::call(router, "GET", "/debug/recent-requests");
    std::string err = testing::internal::GetCapturedStderr();
    // Quiet paths stay off stderr even when they fail: /stats answers 503 here and still appears
    // only in the journal.
    EXPECT_EQ(err.find("/stats"), std::string::npos);
    EXPECT_EQ(err.find("/pending-actions"), std::string::npos);
    EXPECT_NE(err.find("[wrenlo] → GET /nothing-here\n"), std::string::npos);
    EXPECT_NE(err.find("[wrenlo] ← GET /nothing-here 404 Not Found "), std::string::npos);
    EXPECT_NE(err.find("[wrenlo] ← GET /debug/recent-requests 200 OK "), std::string::npos);
    EXPECT_EQ(recent.status, 200);
    EXPECT_EQ(recent.header("content-type"), "text/plain; charset=utf-8");
    const std::string& text = recent.body;
    EXPECT_NE(text.find("Last 4 requests (UTC, oldest first):\n"), std::string::npos);
    EXPECT_NE(text.find(" 503 GET /stats "), std::string::npos); // a frame-only state
    EXPECT_NE(text.find(" 200 GET /pending-actions?wait=0 "), std::string::npos);
    EXPECT_NE(text.find(" 404 GET /nothing-here "), std::string::npos);
    EXPECT_NE(text.find(" 401 POST /admin/reset "), std::string::npos);
    EXPECT_EQ(text.find("/debug/recent-requests"), std::string::npos);
}

TEST(RequestLog, SlowOrFat) {
    using namespace std::chrono;
    struct Case {
        const char* path;
        std::optional<std::string> query;
        nanoseconds elapsed;
        std::optional<std::uint64_t> size;
        bool flagged;
    };
    // Both limits are inclusive: 4'194'304 bytes (4 MiB) or 1500 ms. For /pending-actions the
    // requested wait is added to the time limit, so wait=25 gives 25'000 + 1'500 = 26'500 ms. An
    // empty or negative wait adds nothing, and other paths ignore it. The largest 64-bit wait must
    // not wrap round to a small limit, or 1000 hours would be flagged.
    const Case cases[] = {
        {"/x", std::nullopt, milliseconds(1000), 4'194'304, true},
        {"/x", std::nullopt, milliseconds(1000), 4'194'303, false},
        {"/x", std::nullopt, milliseconds(1500), std::nullopt, true},
        {"/x", std::nullopt, milliseconds(1499), std::nullopt, false},
        {"/pending-actions", "wait=25", milliseconds(26'499), 10, false},
        {"/pending-actions", "wait=25", milliseconds(26'500), 10, true},
        {"/pending-actions", "x=1&wait=+25", milliseconds(26'499), 10, false},
        {"/pending-actions", "wait=", milliseconds(1500), 10, true},
        {"/pending-actions", "wait=-3", milliseconds(1500), 10, true},
        {"/batch", "wait=25", milliseconds(1500), 10, true},
        {"/pending-actions", "wait=18446744073709551615", hours(1000), 10, false},
    };
    for (const Case& c : cases) {
        // The views point into c.query, which outlives the call. The type is spelled out because a
        // string and nullopt have no common type for the conditional.
        auto query = c.query ? std::optional<std::string_view>(*c.query) : std::nullopt;
        EXPECT_EQ(server::response_worth_flagging(c.path, query, c.elapsed, c.size), c.flagged)
            << c.path << "?" << c.query.value_or("") << " " << c.elapsed.count();
    }
}

} // namespace
