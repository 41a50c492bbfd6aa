// The developer routes: the selection dump and its read-back, client trace lines cut on a
// character boundary, and the stress-test switch with its setting and stderr line.
#include "desktop/diagnostics/debug_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/tests/diagnostics/diagnostics_fixture.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using server_tests::call;

// Sent with the JSON posts; without a content type the trace route answers 415 even when the body
// is valid JSON.
const server::Headers TRACE_JSON{{"content-type", "application/json"}};

TEST(DebugRoutes, SelectionDumpAndReadBack) {
    diagnostics_fixture::DiagRig rig;
    const auto router = server::build_router(rig.state());
    // An earlier report is put in place so that the read-back after the dump can show it was
    // dropped: a reader must not take the old selection for the answer to the new request.
    rig.app().reported_lr_selection.set(std::vector<std::string>{"old"});

    const auto dump = call(router, "GET", "/debug/dump-selection");
    EXPECT_EQ(dump.status, 200);
    EXPECT_EQ(dump.body, R"({"ok":true})");
    {
        // The block gives the mutex back before the next route call, so no handler runs while the
        // test holds it.
        std::lock_guard lock(rig.app().pending_mutex);
        ASSERT_EQ(rig.app().pending_actions.size(), 1u);
        EXPECT_EQ(rig.app().pending_actions.back().type(), "dump_selection");
    }
    // Null means that nothing has been reported since the dump; an empty list, as in the first
    // case below, is a report that nothing is selected.
    EXPECT_EQ(call(router, "GET", "/debug/last-selection").body,
              R"({"reported":false,"uuids":null})");

    struct Case {
        std::string report;
        std::string answer;
    };
    // The ids come back in the order reported, "b" before "a", not sorted.
    static const Case cases[] = {
        {R"({"uuids":[]})", R"({"count":0,"reported":true,"uuids":[]})"},
        {R"({"uuids":["b","a"]})", R"({"count":2,"reported":true,"uuids":["b","a"]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(router, "POST", "/lr-selection/report", TRACE_JSON, c.report).status, 200);
        EXPECT_EQ(call(router, "GET", "/debug/last-selection").body, c.answer) << c.report;
    }
    // The dump changes state from a GET: it needs the token.
    EXPECT_EQ(server_tests::call_without_token(router, "GET", "/debug/dump-selection").status, 401);
}

TEST(DebugRoutes, ClientTraceLines) {
    const std::string ascii(600, 'a');
    // "é" (two bytes) starting at byte 499: the cut falls before it.
    const std::string spanning = std::string(499, 'b') + "\xc3\xa9" + "tail";
    struct Case {
        std::string body;
        std::optional<std::string> logged;
    };
    // A body that is JSON but has no string under "line" is still answered 204 and leaves no trace
    // line. In the third case the raw literal keeps the escape for the JSON reader, which turns it
    // into the two bytes c3 a9.
    const Case cases[] = {
        {nlohmann::json{{"line", ascii}}.dump(), "[trace] " + ascii.substr(0, 500) + "\n"},
        {nlohmann::json{{"line", spanning}}.dump(), "[trace] " + std::string(499, 'b') + "\n"},
        {R"({"line":"short \u00e9"})", "[trace] short \xc3\xa9\n"},
        {R"({"line":42})", std::nullopt},
        {R"(["x"])", std::nullopt},
        {R"({"other":"x"})", std::nullopt},
    };
    const auto& router = server_tests::app_router();
    for (const auto& c : cases) {
        // The log grows across cases, so its length before the call marks where this case's text
        // starts.
        const auto before = server_tests::log_text();
        const auto answer = call(router, "POST", "/debug/client-trace", TRACE_JSON, c.body);
        EXPECT_EQ(answer.status, 204);
        EXPECT_TRUE(answer.body.empty());
        const auto added = server_tests::log_text().substr(before.size());
        if (c.logged) {
            // Other log text may come before the trace line; the line itself, with its newline,
            // has to be the last thing added.
            EXPECT_TRUE(added.ends_with(*c.logged)) << added;
        } else {
            EXPECT_EQ(added.find("[trace]"), std::string::npos) << added;
        }
    }
    // Not TRACE_JSON: the reader's rejection, nothing logged.
    EXPECT_EQ(call(router, "POST", "/debug/client-trace", TRACE_JSON, "line=x").status, 400);
    EXPECT_EQ(call(router, "POST", "/debug/client-trace", {}, R"({"line":"x"})").status, 415);
}

TEST(DebugRoutes, StressTestSwitch) {
    diagnostics_fixture::DiagRig rig;
    const auto router = server::build_router(rig.state());
    struct Case {
        std::string query;
        bool flag;
        std::string setting;
        std::string stderr_text;
    };
    // The cases run in order on one rig, and each starts from the state the last one left. A query
    // without "on" just reports: the second case still sees the "1" set by the first and prints
    // nothing. TRUE and 1 switch on, while yes and an empty value switch off.
    static const Case cases[] = {
        {"?on=TRUE", true, "1",
         "[wrenlo] STRESS TEST MODE ENABLED via /debug/stress-test-workers\n"},
        {"", true, "1", ""},
        {"?on=yes", false, "0",
         "[wrenlo] STRESS TEST MODE disabled via /debug/stress-test-workers\n"},
        {"?on=1", true, "1", "[wrenlo] STRESS TEST MODE ENABLED via /debug/stress-test-workers\n"},
        {"?on=", false, "0", "[wrenlo] STRESS TEST MODE disabled via /debug/stress-test-workers\n"},
        {"?other=1", false, "0", ""},
    };
    for (const auto& c : cases) {
        // Capture has to start before the call and is ended by GetCapturedStderr, once per case.
        testing::internal::CaptureStderr();
        const auto answer = call(router, "GET", "/debug/stress-test-workers" + c.query);
        // The request log writes its own lines there too: keep only the switch's.
        std::string err;
        std::istringstream lines(testing::internal::GetCapturedStderr());
        // getline strips the newline, so it is put back for the comparison with the full line.
        for (std::string line; std::getline(lines, line);)
            if (line.find("STRESS TEST MODE") != std::string::npos) err += line + "\n";
        EXPECT_EQ(answer.status, 200) << c.query;
        EXPECT_EQ(answer.body, std::string(R"({"ok":true,"stress_test_workers":)") +
                                   (c.flag ? "true" : "false") + "}")
            << c.query;
        EXPECT_EQ(err, c.stderr_text) << c.query;
        // The setting is read from the database, which shows that the switch was stored and not
        // just held in memory. The guard ends with the loop body, freeing the writer before the
        // next case calls the route.
        auto guard = rig.app().db.writer.lock();
        EXPECT_EQ(database_migrations::get_setting(guard.conn(), "stress_test_workers", "0"),
                  c.setting)
            << c.query;
    }
    EXPECT_EQ(server_tests::call_without_token(router, "GET", "/debug/stress-test-workers").status,
              401);
}

TEST(DebugRoutes, CutAtCharBoundary) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string cut;
    };
    // The limit counts bytes, and a character that would be split is left out whole. The
    // three-byte euro sign starts at byte 2, so a limit of 4 gives "ab" and a limit of 5 keeps it.
    // A limit beyond the end returns the text unchanged.
    static const Case cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xc3\xa9", 3, "ab"},
        {"ab\xe2\x82\xac", 4, "ab"},
        {"ab\xe2\x82\xac", 5, "ab\xe2\x82\xac"},
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::cut_at_char_boundary(c.text, c.limit), c.cut) << c.text;
}

} // namespace
