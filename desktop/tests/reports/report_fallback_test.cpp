// Report bookkeeping: cleaned ids, phases and their day of life, the duplicate key and the
// single send, the saved report's record and text, and the mailto encoding.
#include "desktop/reports/report_fallback.hpp"

#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(ReportFallback, ReportIdsAreCleaned) {
    struct Case {
        std::optional<std::string> id;
        std::optional<std::string> key;
    };
    // Letters, digits and hyphens stay; the spaces, the underscore, the slash and the Greek letter
    // go. An id with nothing left counts as no id, and 90 characters are cut to 80.
    const Case cases[] = {
        {" 3f2a-9B_c/\u03a9 ", "3f2a-9Bc"},
        {"!!!", std::nullopt},
        {std::nullopt, std::nullopt},
        {std::string(90, 'a'), std::string(80, 'a')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::phase_key(c.id), c.key) << c.id.value_or("(none)");
}

TEST(ReportFallback, PhasesAreKeptADayAndDroppedOnTheNextWrite) {
    server_tests::test_home();
    // Every call gets its time from this one start, so ages come out exact and a day passes
    // without waiting.
    const auto t0 = server::Clock::now();
    server::set_phase(" phase-one ", server::Phase::sending, t0);
    // Stored with spaces around the id and found without them, since both sides clean it.
    auto phase = server::phase_of("phase-one", t0 + 1500ms);
    ASSERT_TRUE(phase);
    EXPECT_EQ(phase->first, server::Phase::sending);
    EXPECT_EQ(phase->second, 1500ms);
    EXPECT_FALSE(server::phase_of("never-used"));

    // An id that cleans to nothing still gets its log line, but no phase is stored for it.
    server::set_phase("?!", server::Phase::done, t0);
    EXPECT_FALSE(server::phase_of("?!"));
    EXPECT_NE(server_tests::log_text().find("[report-bug] (no id) \u2192 done"), std::string::npos);

    // Reading does not drop an old entry; the next write does.
    EXPECT_TRUE(server::phase_of("phase-one", t0 + 25h));
    // Writing any phase clears out the entries older than a day, so this write for another id
    // removes phase-one, by now 25 hours old.
    server::set_phase("phase-two", server::Phase::collecting, t0 + 25h);
    EXPECT_FALSE(server::phase_of("phase-one", t0 + 25h));
    EXPECT_EQ(server::phase_of("phase-two", t0 + 25h)->first, server::Phase::collecting);
}

TEST(ReportFallback, DuplicateKeyFollowsTheReportsContent) {
    const auto key = server::dedupe_key("r-1", std::nullopt, "T", " D ", "e@x.y");
    ASSERT_TRUE(key);
    // The cleaned id "r-1" and a colon make 4 characters; the other 64 depend on the report's
    // content.
    EXPECT_EQ(key->size(), 4u + 64u);
    EXPECT_EQ(key->rfind("r-1:", 0), 0u);
    // A missing kind counts as "bug", and spaces around the id, title, description and e-mail make
    // no difference.
    EXPECT_EQ(server::dedupe_key(" r-1 ", std::string("bug"), " T", "D", "e@x.y "), key);
    // The kind is not cleaned in the same way: " Bug " gives another key than "bug".
    EXPECT_NE(server::dedupe_key("r-1", std::string(" Bug "), "T", "D", "e@x.y"), key);
    EXPECT_NE(server::dedupe_key("r-1", std::nullopt, "T", "D2", "e@x.y"), key);
    EXPECT_NE(server::dedupe_key("r-2", std::nullopt, "T", "D", "e@x.y"), key);
    // Without a usable id there is no key, even if the content is the same; "__" cleans to
    // nothing.
    EXPECT_FALSE(server::dedupe_key(std::nullopt, std::nullopt, "T", "D", "e@x.y"));
    EXPECT_FALSE(server::dedupe_key("__", std::nullopt, "T", "D", "e@x.y"));
}

TEST(ReportFallback, SendOnceMarksOnlySuccess) {
    // Counts the sends that really ran, so a skipped one shows up as a missing step in the count.
    int runs = 0;
    auto succeed = [&]() -> server::DeskOutcome {
        ++runs;
        return {};
    };
    auto refuse = [&]() -> server::DeskOutcome {
        ++runs;
        return std::unexpected(server::WebToCaseError::refused(500));
    };
    // A null slot stands for a report without a key: nothing is remembered and every call sends.
    EXPECT_FALSE(server::send_once(nullptr, succeed)->already_sent);
    EXPECT_FALSE(server::send_once(nullptr, succeed)->already_sent);
    EXPECT_EQ(runs, 2);

    const auto t0 = server::Clock::now();
    auto slot = server::slot("send-once:key", t0);
    // Within the day, the same key gives the very same slot, which is how two requests come to
    // share one outcome.
    EXPECT_EQ(server::slot("send-once:key", t0 + 1s), slot);
    // The refused send runs but leaves the slot unmarked, so the next call sends again. Only the
    // third finds the mark and skips its send: 2 earlier runs and 2 here make 4.
    EXPECT_FALSE(server::send_once(slot, refuse));
    EXPECT_FALSE(server::send_once(slot, succeed)->already_sent);
    EXPECT_TRUE(server::send_once(slot, succeed)->already_sent);
    EXPECT_EQ(runs, 4);
    // A day later the key gets a fresh slot; the old one stays valid for its holder.
    auto fresh = server::slot("send-once:key", t0 + 24h);
    // At exactly 24 hours the old slot has already expired.
    EXPECT_NE(fresh, slot);
    EXPECT_TRUE(slot->sent);
    EXPECT_FALSE(fresh->sent);
}

TEST(ReportFallback, SavedReportRecordAndText) {
    // The values are trimmed and an unknown member such as "other" is ignored.
    auto suggestion = server::FallbackReport::from_json(
        {{"kind", " Suggestion "}, {"title", " Idea "}, {"failure", " timeout "}, {"other", 1}});
    ASSERT_TRUE(suggestion);
    const std::string text = server::report_text(*suggestion, std::nullopt);
    // The e-mail line stays even when empty, while the report id line is left out when there is
    // none. The space after "linux" remains when no system name is given.
    EXPECT_EQ(text, "Wrenlo Suggestion\n\nTitle: Idea\nE-mail: \nWrenlo 1.1.0 \u00b7 linux \n"
                    "Not sent from the app: timeout\n\n\n");

    auto bug =
        server::FallbackReport::from_json({{"title", "Crash"},
                                             {"email", "a@b.c"},
                                             {"reportId", "r 1"},
                                             {"description", " it fell \n"},
                                             {"failure", "zoho_refused"},
                                             {"attachments", {{{"name", "a"}, {"data", "YQ=="}}}}});
    ASSERT_TRUE(bug);
    // Without a kind the report is a bug report.
    EXPECT_FALSE(bug->is_suggestion());
    EXPECT_EQ(bug->attachments.size(), 1u);
    // The id is printed as it was given, "r 1", and not in its cleaned form.
    EXPECT_EQ(server::report_text(*bug, "Debian 13"),
              "Wrenlo Bug report\n\nTitle: Crash\nE-mail: a@b.c\nWrenlo 1.1.0 \u00b7 linux Debian "
              "13\nReport id: r 1\nNot sent from the app: zoho_refused\n\nit fell\n");

    // A title that is not a string, an attachment without data and a value that is not an object
    // are all refused. A null member is accepted, as if it were absent.
    EXPECT_FALSE(server::FallbackReport::from_json({{"title", 3}}));
    EXPECT_FALSE(server::FallbackReport::from_json({{"attachments", {{{"name", "a"}}}}}));
    EXPECT_FALSE(server::FallbackReport::from_json("text"));
    EXPECT_TRUE(server::FallbackReport::from_json({{"kind", nullptr}}));
}

TEST(ReportFallback, MailtoEncoding) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    // Every line break comes out as one %0D%0A: a lone \n gains its \r, and \r\n is not doubled. A
    // lone \r stays %0D. Other characters are encoded byte by byte, so "é" gives two escapes.
    const Case cases[] = {
        {"a b\r\nc", "a%20b%0D%0Ac"}, {"a\nb", "a%0D%0Ab"}, {"a\rb", "a%0Db"},
        {"\xc3\xa9", "%C3%A9"},       {"-._~", "-._~"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::mailto_encode(c.text), c.encoded) << c.text;
}

} // namespace
