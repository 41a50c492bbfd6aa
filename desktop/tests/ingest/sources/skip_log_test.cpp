// The skip log: bounded memory with counters, durable rows with cut labels and details, per-source
// clearing, and a failing database that never loses the in-memory record.
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/skip_log.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace skip_log_test {

/// (label, detail) of the rows of `catalog`, in insertion order.
std::vector<std::pair<std::string, std::optional<std::string>>> rows_of(const server::ServerState& state,
                                                                        const std::string& catalog) {
    // Takes the writer lock for the length of the call, so callers must have released theirs.
    auto guard = state.app()->db.writer.lock();
    auto rows = guard->execute("SELECT label, detail FROM analysis_skips WHERE catalog = ? ORDER BY id",
                               {catalog});
    EXPECT_TRUE(rows) << rows.error().message;
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    // A failed query is reported above and then gives an empty list, since the loop tests `rows`
    // before it reads the count.
    for (std::size_t r = 0; rows && r < rows->row_count(); ++r) {
        std::optional<std::string> detail;
        // A NULL detail isn't a string, so it stays nullopt and can be told apart from an empty
        // text.
        if (const auto* d = std::get_if<std::string>(&rows->at(r, 1))) detail = *d;
        out.emplace_back(std::get<std::string>(rows->at(r, 0)), detail);
    }
    return out;
}

// The fill constructor of std::string repeats a single byte; this also repeats a character of
// several bytes.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

std::size_t chars_of(const std::string& utf8) {
    std::size_t n = 0;
    // Counts the bytes that aren't UTF-8 continuation bytes (10xxxxxx). For C3 A9, C3 & C0 is C0
    // and counts, A9 & C0 is 80 and doesn't: one character from two bytes.
    for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace skip_log_test

using namespace skip_log_test;

TEST(SkipLog, BoundedMemoryAndCounters) {
    // The log is global to the process, so each test empties it first or it would count the
    // entries of the tests before.
    server::clear_skip_log();
    server::ServerState frame; // no database: memory only
    // Writes 501 entries, one more than memory keeps. The even numbers from 0 to 500 make 251
    // "rejected", the odd ones 250 "read_error". "fp:0" drops out of the entries but stays in both
    // the total and its reason's count, which would otherwise read 250.
    for (int i = 0; i <= 500; ++i)
        server::record_skip(frame, "Birds", "fp:" + std::to_string(i), i % 2 ? "read_error" : "rejected",
                            "folder", "IMG_" + std::to_string(i));
    auto view = server::skip_log_json();
    EXPECT_EQ(view["total"], 501);
    EXPECT_EQ(view["counts"][0], (nlohmann::json{{"reason", "rejected"}, {"count", 251}}));
    ASSERT_EQ(view["recent"].size(), 200u);
    // The recent list runs from newest to oldest and stops at 200, while the entries themselves
    // are held oldest first.
    EXPECT_EQ(view["recent"][0]["lrId"], "fp:500");
    {
        std::lock_guard lock(server::SKIP_LOG.mutex);
        EXPECT_EQ(server::SKIP_LOG.entries.size(), 500u);
        EXPECT_EQ(server::SKIP_LOG.entries.front().lr_id, "fp:1");
    }
    server::clear_skip_log();
    view = server::skip_log_json();
    EXPECT_EQ(view["total"], 0);
    EXPECT_TRUE(view["recent"].empty());
}

TEST(SkipLog, RowsCutByCharactersAndClearedPerSource) {
    server::clear_skip_log();
    server_tests::MigratedDb db;
    auto created = db.create();
    const auto& state = created.state;

    // The lengths straddle two limits, 120 characters in memory and 200 in a row. 150 is cut in
    // memory and stored whole; 250 is cut in both. The 130 accented characters take 260 bytes, so
    // a cut that counted bytes would shorten the row as well or split a character.
    const std::string label150 = repeat("a", 150);
    const std::string label250 = repeat("b", 250);
    const std::string accented = repeat("\xC3\xA9", 130); // 130 two-byte characters
    server::record_skip_detail(state, "Birds", "fp:1", "read_error", "folder", label150,
                               std::string(1000, 'd'));
    server::record_skip(state, "Birds", "fp:2", "rejected", "folder", label250);
    server::record_skip(state, "Birds", "fp:3", "rejected", "folder", accented);
    server::record_skip(state, "Other", "fp:4", "rejected", "folder", "x");

    const auto rows = rows_of(state, "Birds");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, label150);
    EXPECT_EQ(rows[0].second, std::string(300, 'd'));
    EXPECT_EQ(rows[1].first, std::string(200, 'b'));
    // record_skip takes no detail, and the column is left NULL.
    EXPECT_FALSE(rows[1].second);
    EXPECT_EQ(rows[2].first, accented); // 130 characters fit in 200
    {
        std::lock_guard lock(server::SKIP_LOG.mutex);
        EXPECT_EQ(server::SKIP_LOG.entries[0].label, std::string(120, 'a'));
        EXPECT_EQ(chars_of(server::SKIP_LOG.entries[2].label), 120u);
        EXPECT_EQ(server::SKIP_LOG.entries[2].label, repeat("\xC3\xA9", 120));
    }

    server::clear_source_skips(state, "Birds");
    EXPECT_TRUE(rows_of(state, "Birds").empty());
    EXPECT_EQ(rows_of(state, "Other").size(), 1u);
    // Clearing a source removes its rows only; the counters in memory still include its three
    // skips.
    EXPECT_EQ(server::skip_log_json()["total"], 4);
}

TEST(SkipLog, FailingWriterStillRecordsInMemory) {
    server::clear_skip_log();
    server_tests::MigratedDb db;
    auto created = db.create();
    {
        auto guard = created.state.app()->db.writer.lock();
        ASSERT_TRUE(guard->exec("DROP TABLE analysis_skips"));
    }
    // With the table gone, both the insert and the delete below fail. Neither failure reaches the
    // caller, and the entry in memory remains with its label.
    server::record_skip_detail(created.state, "Birds", "fp:1", "read_error", "folder", "a.jpg",
                               "Permission denied");
    server::clear_source_skips(created.state, "Birds");
    EXPECT_EQ(server::skip_log_json()["total"], 1);
    EXPECT_EQ(server::skip_log_json()["recent"][0]["label"], "a.jpg");
}
