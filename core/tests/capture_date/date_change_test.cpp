// Capture-date corrections on stored photos: set, shift and revert in sequence, the checks of
// their input, snapshots, facts and their exact restore.
#include "core/capture_date/date_change.hpp"

#include "core/capture_date/date_snapshot.hpp"
#include "core/capture_date/source_set.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace date_change_test {

using capture_date::DateChange;
using capture_date::DateSnapshot;
using capture_date::Revert;
using capture_date::SetDate;
using capture_date::ShiftSeconds;

// A function that returns a value cannot use ASSERT, so a failed read is recorded with EXPECT and
// an empty snapshot is returned. The size is tested again before front() is called, which would be
// undefined on an empty list.
DateSnapshot snapshot_of(db::Connection& conn, const std::string& lr_id) {
    const std::vector<std::string> ids{lr_id};
    auto snaps = capture_date::snapshots(conn, ids);
    EXPECT_TRUE(snaps && snaps->size() == 1);
    return snaps && snaps->size() == 1 ? snaps->front() : DateSnapshot{};
}

TEST(CaptureDateChange, SequencesKeepTheFirstSourceDate) {
    struct Case {
        const char* name;
        std::optional<std::string> source;
        std::vector<DateChange> steps;
        // The fields are the photo id, the date in force, the source date kept aside and the
        // manual flag.
        DateSnapshot expected;
    };
    const std::string src = "2024-05-06 07:08:09";
    // A second set must not overwrite the source date kept by the first, or the revert would land
    // on 2020 instead of 2024. A shift counts as a correction too: minus 3600 seconds turns
    // 07:08:09 into 06:08:09 and keeps the source date. On an undated photo a shift changes
    // nothing, and a revert after a set removes the date again.
    const Case cases[] = {
        {"set", src, {SetDate{" 2020-01-02 03:04:05 "}},
         {"p", "2020-01-02T03:04:05", "2024-05-06T07:08:09", true}},
        {"set, set again, revert", src,
         {SetDate{"2020-01-02 03:04:05"}, SetDate{"2021-01-01"}, Revert{}},
         {"p", "2024-05-06T07:08:09", std::nullopt, false}},
        {"set on an undated photo, then revert", std::nullopt,
         {SetDate{"2020-01-02 03:04:05"}, Revert{}}, {"p", std::nullopt, std::nullopt, false}},
        {"shift", src, {ShiftSeconds{-3600}}, {"p", "2024-05-06T06:08:09", "2024-05-06T07:08:09", true}},
        {"set then shift shifts the set date", src,
         {SetDate{"2020-01-02 03:04:05"}, ShiftSeconds{60}},
         {"p", "2020-01-02T03:05:05", "2024-05-06T07:08:09", true}},
        {"shift of an undated photo", std::nullopt, {ShiftSeconds{60}},
         {"p", std::nullopt, std::nullopt, false}},
        {"revert of an uncorrected photo", src, {Revert{}},
         {"p", "2024-05-06T07:08:09", std::nullopt, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own database, so a correction left by one sequence cannot serve as
        // the starting point of the next.
        auto db = database_test::open_migrated_memory_db();
        testing_support::add_photo(db.conn, {{"lr_id", "p"}, {"captured_at", c.source}});
        for (const DateChange& step : c.steps) {
            const std::vector<std::string> ids{"p"};
            auto done = capture_date::apply(db.conn, ids, step);
            ASSERT_TRUE(done) << done.error().message;
        }
        // Only the state after the last step is compared; the steps before it are checked for
        // success alone.
        EXPECT_EQ(snapshot_of(db.conn, "p"), c.expected);
    }
}

TEST(CaptureDateChange, RefusesBadDatesAndShiftsBeforeWriting) {
    struct Case {
        DateChange change;
        std::optional<std::string> error;
    };
    // The shift limit is inclusive: 316,224,000 seconds pass in either direction and one more is
    // refused. Zero is refused as well. The smallest 64-bit value has no positive counterpart, so
    // a limit check that simply negated it would overflow.
    const Case cases[] = {
        {SetDate{"   "}, "invalid_date"},
        {SetDate{"not a date"}, "invalid_date"},
        {SetDate{"2024-02-30 10:00"}, "invalid_date"},
        {ShiftSeconds{0}, "invalid_shift"},
        {ShiftSeconds{316'224'001}, "invalid_shift"},
        {ShiftSeconds{-316'224'001}, "invalid_shift"},
        {ShiftSeconds{std::numeric_limits<std::int64_t>::min()}, "invalid_shift"},
        {ShiftSeconds{316'224'000}, std::nullopt},
        {ShiftSeconds{-316'224'000}, std::nullopt},
    };
    auto db = database_test::open_migrated_memory_db();
    testing_support::add_photo(db.conn, {{"lr_id", "p"}, {"captured_at", "2024-05-06 07:08:09"}});
    const std::vector<std::string> ids{"p"};
    for (const Case& c : cases) {
        // All cases share one photo and the accepted shifts really move its date, so the state to
        // compare with is read again for each case.
        const DateSnapshot before = snapshot_of(db.conn, "p");
        auto done = capture_date::apply(db.conn, ids, c.change);
        if (!c.error) {
            EXPECT_TRUE(done) << (done ? "" : done.error().message);
            // An accepted change has no error to inspect, and its snapshot is expected to differ
            // from the one before.
            continue;
        }
        ASSERT_FALSE(done) << *c.error;
        EXPECT_EQ(done.error().message, *c.error);
        EXPECT_EQ(done.error().code, Errc::invalid_argument);
        // The stored state must be identical after a refusal, which shows that the input is
        // checked before anything is written.
        EXPECT_EQ(snapshot_of(db.conn, "p"), before) << *c.error;
    }
}

TEST(CaptureDateChange, SnapshotsFactsAndExactRestore) {
    auto db = database_test::open_migrated_memory_db();
    // The two ids differ only by the quote and what follows it, so an id pasted unescaped into a
    // query could break the statement or touch the wrong row.
    testing_support::add_photo(db.conn, {{"lr_id", "it's"}, {"captured_at", "2024-05-06 07:08:09"}});
    testing_support::add_photo(db.conn, {{"lr_id", "it"}, {"captured_at", "2023-01-01 00:00:00"}});
    testing_support::add_photo(db.conn, {{"lr_id", "undated"}});

    // An id holding a quote is matched exactly, never its neighbour.
    const std::vector<std::string> quoted{"it's", "missing"};
    auto changed = capture_date::apply(db.conn, quoted, SetDate{"2020-01-01 12:00:00"});
    ASSERT_TRUE(changed);
    // An unknown id is no error; it is simply absent from the list of changed photos.
    EXPECT_EQ(*changed, std::vector<std::string>{"it's"});
    EXPECT_EQ(snapshot_of(db.conn, "it").captured_at, "2023-01-01T00:00:00");

    const std::vector<std::string> one{"it's"};
    auto facts = capture_date::facts(db.conn, one);
    ASSERT_TRUE(facts);
    // An ordered_json object compares its keys in sequence, so this pins the order of the fields
    // as well as their values.
    EXPECT_EQ(capture_date::to_json(*facts),
              (nlohmann::ordered_json{{"count", 1}, {"dated", 1}, {"manual", 1},
                                      {"first", "2020-01-01T12:00:00"},
                                      {"last", "2020-01-01T12:00:00"},
                                      {"original", "2024-05-06T07:08:09"}}));
    const std::vector<std::string> all{"it's", "it", "undated", "missing"};
    facts = capture_date::facts(db.conn, all);
    ASSERT_TRUE(facts);
    // The unknown id is not counted, and the undated photo counts towards count but not towards
    // dated. The first and last dates come from the two dated photos.
    EXPECT_EQ(facts->count, 3);
    EXPECT_EQ(facts->dated, 2);
    EXPECT_EQ(facts->first, "2020-01-01T12:00:00");
    EXPECT_EQ(facts->last, "2023-01-01T00:00:00");
    EXPECT_FALSE(facts->original) << "several photos have no single original";

    // Restoring the snapshots puts back every state exactly, the undated one included.
    auto before = capture_date::snapshots(db.conn, all);
    ASSERT_TRUE(before);
    ASSERT_TRUE(capture_date::apply(db.conn, all, SetDate{"1999-09-09"}));
    auto restored = capture_date::restore(db.conn, *before);
    ASSERT_TRUE(restored);
    // The unknown id had no snapshot, so it is missing here too, and the order is that of the ids
    // asked for.
    EXPECT_EQ(*restored, (std::vector<std::string>{"it's", "it", "undated"}));
    auto after = capture_date::snapshots(db.conn, all);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
}

TEST(CaptureDateChange, SnapshotJsonReadsBackAndNeedsIdAndManual) {
    const DateSnapshot snap{"p", "2024-01-01T00:00:00", std::nullopt, true};
    const nlohmann::ordered_json json = capture_date::to_json(snap);
    // Empty dates are written as null instead of being dropped, and the key order is part of the
    // expected text.
    EXPECT_EQ(json.dump(),
              R"({"lrId":"p","capturedAt":"2024-01-01T00:00:00","original":null,"manual":true})");
    // The plain json type sorts its keys, so reading back must go by name and not by position.
    EXPECT_EQ(capture_date::snapshot_from_json(nlohmann::json::parse(json.dump())), snap);
    // The two dates may be missing from the input and then read as empty.
    EXPECT_EQ(capture_date::snapshot_from_json({{"lrId", "p"}, {"manual", false}}),
              (DateSnapshot{"p", std::nullopt, std::nullopt, false}));
    // Without an id or a manual flag the object is refused. So is a date of the wrong type: the
    // number 3 is not treated as an empty value.
    for (const nlohmann::json& bad : {nlohmann::json{{"manual", true}}, nlohmann::json{{"lrId", "p"}},
                                      nlohmann::json{{"lrId", "p"}, {"manual", true}, {"original", 3}}})
        EXPECT_FALSE(capture_date::snapshot_from_json(bad)) << bad.dump();
}

TEST(CaptureDateChange, SourceSyncOfACorrectedPhotoIsWhatRevertGives) {
    auto db = database_test::open_migrated_memory_db();
    testing_support::add_photo(db.conn, {{"lr_id", "p"}, {"captured_at", "2024-05-06 07:08:09"}});
    const std::vector<std::string> ids{"p"};
    ASSERT_TRUE(capture_date::apply(db.conn, ids, SetDate{"2020-01-01 00:00:00"}));
    // The assignment contains the incoming expression twice, once per column, so the date is bound
    // twice before the id.
    ASSERT_TRUE(db.conn.execute("UPDATE images SET " +
                                    capture_date::source_set("", "CAST(? AS TIMESTAMP)") +
                                    " WHERE lr_id = ?",
                                {"2024-07-07 07:07:07", "2024-07-07 07:07:07", "p"}));
    // The sync leaves the corrected date in force and only renews the source date kept behind it.
    EXPECT_EQ(snapshot_of(db.conn, "p").captured_at, "2020-01-01T00:00:00");
    ASSERT_TRUE(capture_date::apply(db.conn, ids, Revert{}));
    // The revert yields the date from the sync in July, not the one from May that was stored when
    // the correction was made.
    EXPECT_EQ(snapshot_of(db.conn, "p"), (DateSnapshot{"p", "2024-07-07T07:07:07", std::nullopt, false}));
}

} // namespace date_change_test
