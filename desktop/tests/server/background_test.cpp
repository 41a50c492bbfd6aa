// The database thread-count loop's rules and the start-up backfills' marks.
#include "desktop/server/backfills.hpp"
#include "desktop/server/db_threads.hpp"

#include "desktop/tests/server/server_test_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

// An unset or unreadable value gives the default of 2, while "0" is a valid cap of its own. A
// leading plus sign is accepted, but a blank is not skipped and a lone sign is no number. The
// largest 64-bit value is kept as it is; twenty nines overflow and fall back to 2 instead of
// wrapping.
TEST(DbThreads, Cap) {
    struct Case {
        std::optional<std::string> value;
        std::uint64_t cap;
    };
    const Case cases[] = {
        {std::nullopt, 2},
        {"", 2},
        {"0", 0},
        {"+0", 0},
        {"16", 16},
        {"+4", 4},
        {"abc", 2},
        {"-3", 2},
        {"+", 2},
        {"-", 2},
        {" 4", 2},
        {"99999999999999999999", 2},
        {"18446744073709551615", 18446744073709551615ull},
    };
    for (const Case& c : cases) {
        // The view points into the string held by the table row, which outlives the call.
        auto value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
        EXPECT_EQ(server::db_threads_cap(value), c.cap) << c.value.value_or("(unset)");
    }
}

// While a batch runs the target is the smaller of the cap and the normal count, here 8; otherwise
// it is 8. A statement is sent when the target differs from the current count, and the returned
// count is what the next tick starts from.
TEST(DbThreads, AdjustsOnlyWhenTheTargetChanges) {
    std::vector<std::int64_t> statements;
    bool set_fails = false;
    server::DatabaseHooks hooks;
    // Stands in for the database: a refused statement is not recorded, so the list holds the
    // counts that took effect.
    hooks.set_db_threads = [&](std::int64_t n) -> Result<void> {
        if (set_fails) return fail(Errc::database, "locked");
        statements.push_back(n);
        return {};
    };
    server::ServerState state(server::ServerOptions{}, {}, hooks);
    struct Step {
        bool running;
        std::uint64_t cap;
        std::int64_t current;
        bool fails;
        std::int64_t expected;
        std::vector<std::int64_t> statements;
    };
    // Each row gives its own current count, so the rows do not depend on each other. With cap 16
    // the target is min(8, 16) = 8, already set, so nothing is sent. In the failing row the result
    // stays 8 rather than 2, so the next tick sees a difference again and retries.
    const Step steps[] = {
        {true, 2, 8, false, 2, {2}},  // a batch starts: lowered
        {true, 2, 2, false, 2, {}},   // running or paused: nothing to do
        {false, 2, 2, false, 8, {8}}, // the batch is over: restored
        {true, 16, 8, false, 8, {}},  // a cap above the normal count changes nothing
        {true, 2, 8, true, 8, {}},    // a failing statement keeps the count for the next tick
    };
    for (const Step& s : steps) {
        statements.clear();
        set_fails = s.fails;
        EXPECT_EQ(server::apply_db_threads(state, s.running, 8, s.cap, s.current), s.expected);
        EXPECT_EQ(statements, s.statements);
    }
}

/// Settings in memory, standing in for the settings table.
struct FakeSettings {
    // The transparent comparator lets `find` take a string_view without building a string.
    std::map<std::string, std::string, std::less<>> values;
    // The hooks capture `this`, so the settings object must stay in place and outlive the state
    // that holds them.
    server::DatabaseHooks hooks() {
        server::DatabaseHooks h;
        h.get_setting = [this](std::string_view key,
                               std::string_view fallback) -> Result<std::string> {
            auto it = values.find(key);
            return it == values.end() ? std::string(fallback) : it->second;
        };
        h.set_setting = [this](std::string_view key, std::string_view value) -> Result<void> {
            values[std::string(key)] = std::string(value);
            return {};
        };
        return h;
    }
};

// The first placeholder takes the image count and the second the detection count: counts of 5 and
// 9 give "5 images (9 detections)".
constexpr std::string_view AESTHETICS_LINE =
    "[wrenlo] backfilled aesthetics for {} images ({} detections)";

// Only a stored "1" skips the work; "0" and even "true" let it run. Counts of zero set the mark
// but print no line. Failing work still counts as run, yet leaves no mark, so a later start tries
// again.
TEST(Backfills, MarkedBackfillRunsOnceAndOnlyMarksSuccess) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<server::BackfillCounts> outcome; // nothing: the work fails
        bool ran;
        std::optional<std::string> mark_after;
        std::string stderr_text;
    };
    const Case cases[] = {
        {"1", server::BackfillCounts{5, 9}, false, "1", ""},
        {std::nullopt, server::BackfillCounts{0, 0}, true, "1", ""},
        {"0", server::BackfillCounts{5, 9}, true, "1",
         "[wrenlo] backfilled aesthetics for 5 images (9 detections)\n"},
        {"true", server::BackfillCounts{1, 1}, true, "1",
         "[wrenlo] backfilled aesthetics for 1 images (1 detections)\n"},
        {std::nullopt, std::nullopt, true, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Settings and state are new for each row, so a mark set by one row cannot make the next
        // one skip.
        FakeSettings settings;
        if (c.stored) settings.values["aesthetics_backfilled"] = *c.stored;
        server::ServerState state(server::ServerOptions{}, {}, settings.hooks());
        bool work_ran = false;
        // The capture has to be ended by GetCapturedStderr in each round, since GoogleTest allows
        // one stderr capture at a time.
        testing::internal::CaptureStderr();
        bool ran = server::run_marked_backfill(
            state, "aesthetics_backfilled",
            [&]() -> Result<server::BackfillCounts> {
                work_ran = true;
                if (!c.outcome) return fail(Errc::database, "broken");
                return *c.outcome;
            },
            AESTHETICS_LINE);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(ran, c.ran);
        // The return value and the flag set inside the work must agree: true means the work was
        // really called.
        EXPECT_EQ(work_ran, c.ran);
        auto it = settings.values.find("aesthetics_backfilled");
        auto mark =
            it == settings.values.end() ? std::nullopt : std::optional<std::string>(it->second);
        EXPECT_EQ(mark, c.mark_after);
    }
}

// The result says whether the work was run, not whether it succeeded. The three calls share one
// settings object: the first fails and leaves no mark, the second succeeds and stores "1", and the
// third finds the mark and returns false without counting its 1.
TEST(Backfills, ValidatedTaxonomyFailureLeavesTheMarkUnset) {
    FakeSettings settings;
    server::ServerState state(server::ServerOptions{}, {}, settings.hooks());
    EXPECT_TRUE(server::run_validated_taxonomy_backfill_task(
        state, []() -> Result<std::uint64_t> { return fail(Errc::database, "x"); }));
    EXPECT_FALSE(settings.values.contains("validated_taxonomy_backfilled_v2"));
    EXPECT_TRUE(server::run_validated_taxonomy_backfill_task(
        state, []() -> Result<std::uint64_t> { return 3; }));
    EXPECT_EQ(settings.values["validated_taxonomy_backfilled_v2"], "1");
    EXPECT_NE(
        server_tests::log_text().find(
            "[taxonomie-validee] rattrapage: 3 detection(s) regroupee(s) sur l'espece corrigee"),
        std::string::npos);
    EXPECT_FALSE(server::run_validated_taxonomy_backfill_task(
        state, []() -> Result<std::uint64_t> { return 1; }));
}

// The task starts at the lowest 64-bit value, so no row is below the first cursor, and passes each
// returned cursor to the next call: 2000 after the first slice, 4000 after the second.
TEST(Backfills, ConfidenceRescaleFollowsTheCursor) {
    std::vector<std::int64_t> cursors;
    auto slices = server::run_confidence_rescale_task(
        [&](std::int64_t cursor, std::size_t limit) -> Result<server::RescaleSlice> {
            EXPECT_EQ(limit, 2000u);
            cursors.push_back(cursor);
            // The third slice reports that nothing is left. It ends the loop and is still counted,
            // hence 3 slices.
            if (cursors.size() == 3) return server::RescaleSlice{false, 0};
            return server::RescaleSlice{true, static_cast<std::int64_t>(cursors.size()) * 2000};
        },
        std::chrono::milliseconds(0));
    EXPECT_EQ(slices, 3u);
    EXPECT_EQ(cursors,
              (std::vector<std::int64_t>{std::numeric_limits<std::int64_t>::min(), 2000, 4000}));
    // A failing slice ends the task at once instead of being retried, and counts as one.
    EXPECT_EQ(server::run_confidence_rescale_task(
                  [](std::int64_t, std::size_t) -> Result<server::RescaleSlice> {
                      return fail(Errc::database, "gone");
                  },
                  std::chrono::milliseconds(0)),
              1u);
}

} // namespace

namespace {

// The batches name 2000 + 2000 + 500 photos, and the empty fourth one marks the end of the run.
// `total` carries the count from step to step, so the caller must pass the same variable each
// time.
TEST(Backfills, PlaceNamingRunOf4500Photos) {
    std::vector<std::uint64_t> batches = {2000, 2000, 500, 0};
    std::size_t next = 0;
    std::uint64_t place_reads = 0;
    server::PlaceNamingWork work;
    work.label_batch = [&](std::size_t limit) -> Result<std::uint64_t> {
        EXPECT_EQ(limit, 2000u);
        return batches[next++];
    };
    // This answer never changes, which shows when it is used: 2000 named plus 2500 left gives the
    // 4500 to do. Adding it again after the second batch would give 6500 and fail the loop below.
    work.remaining = []() -> Result<std::uint64_t> { return 2500; };
    // Reads `place_reads` through the reference, so the value set further down takes effect in the
    // last step.
    work.lr_place_backfill = [&]() -> Result<std::uint64_t> { return place_reads; };
    // The date read-back fails throughout, and the steps must carry on regardless.
    work.lr_date_backfill = []() -> Result<std::uint64_t> { return fail(Errc::database, "x"); };
    // These counters are globals shared by the whole process, so they are set to zero before being
    // compared.
    server::GEO_CITY_TODO = server::GEO_CITY_DONE = server::GEO_CITY_GEN = 0;
    std::uint64_t total = 0;
    const std::uint64_t done_after[] = {2000, 4000, 4500};
    for (std::uint64_t done : done_after) {
        EXPECT_EQ(server::place_naming_step(work, total), std::chrono::milliseconds(50));
        EXPECT_EQ(server::GEO_CITY_TODO, 4500u);
        EXPECT_EQ(server::GEO_CITY_DONE, done);
    }
    // The empty batch closes the run: the progress counters and `total` go back to 0, the
    // generation rises once, and the wait grows from 50 ms to 10 s.
    EXPECT_EQ(server::place_naming_step(work, total), std::chrono::seconds(10));
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(server::GEO_CITY_GEN, 1u);
    EXPECT_EQ(server::GEO_CITY_TODO, 0u);
    EXPECT_EQ(server::GEO_CITY_DONE, 0u);
    EXPECT_NE(server_tests::log_text().find(
                  "[lieux] 4500 photo(s) nommee(s) d'apres la ville la plus proche"),
              std::string::npos);
    // An idle step whose catalog read-back changed places raises the generation only.
    batches = {0};
    // The index has to go back with the new list, or the next call would read past its single
    // entry.
    next = 0;
    place_reads = 3;
    EXPECT_EQ(server::place_naming_step(work, total), std::chrono::seconds(10));
    EXPECT_EQ(server::GEO_CITY_GEN, 2u);
}

// Trips are placed when there are photos not yet covered, while the prior is evaluated in every
// step. `placements` records the lower bound given to each placement: nothing means all photos, a
// number means those after that id.
TEST(Backfills, GeoPriorPlacesTripsForNewPhotosOnly) {
    std::int64_t highest = 0;
    std::vector<std::optional<std::int64_t>> placements;
    std::vector<Result<std::uint64_t>> ticks;
    server::GeoPriorWork work;
    work.max_photo_id = [&]() -> Result<std::int64_t> { return highest; };
    work.apply_trips = [&](std::optional<std::int64_t> after) -> Result<std::uint64_t> {
        placements.push_back(after);
        return 0;
    };
    std::size_t tick = 0;
    work.prior_tick = [&](std::size_t limit) -> Result<std::uint64_t> {
        EXPECT_EQ(limit, 400u);
        return ticks[tick++];
    };
    // One scripted result for each of the five steps below; a further step would read past the
    // end.
    ticks = {Result<std::uint64_t>(0), Result<std::uint64_t>(0), Result<std::uint64_t>(7),
             Result<std::uint64_t>(0), fail(Errc::database, "x")};
    // Keeps what was placed and counted between the steps, so all of them must get the same
    // object.
    server::GeoPriorPass pass;
    // First cycle: every photo, even in an empty database.
    EXPECT_EQ(server::geo_prior_step(work, pass), std::chrono::seconds(20));
    // The highest id is still 0, so this step places nothing and the list keeps its one entry.
    EXPECT_EQ(server::geo_prior_step(work, pass), std::chrono::seconds(20));
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_FALSE(placements[0]);
    highest = 12;
    // Id 12 is above the 0 covered so far, so trips are placed for photos after 0. The tick
    // evaluated 7 detections, so the next step follows after 50 ms.
    EXPECT_EQ(server::geo_prior_step(work, pass), std::chrono::milliseconds(50));
    ASSERT_EQ(placements.size(), 2u);
    EXPECT_EQ(placements[1], 0);
    // A tick with nothing to evaluate ends the run and logs its sum of 7.
    EXPECT_EQ(server::geo_prior_step(work, pass), std::chrono::seconds(20));
    EXPECT_NE(server_tests::log_text().find(
                  "[prior-geo] 7 detection(s) evaluee(s) d'apres le lieu de prise de vue"),
              std::string::npos);
    // A failed tick waits 60 s instead of 20 s. With no new photo, no trip placement is added
    // either.
    EXPECT_EQ(server::geo_prior_step(work, pass), std::chrono::seconds(60));
    EXPECT_EQ(placements.size(), 2u);
}

} // namespace

namespace {

// A failed file sync is reported as 0 photos, so a caller cannot tell it from an idle step by the
// result.
TEST(Backfills, FileSyncAndContextSteps) {
    EXPECT_EQ(server::file_sync_step([]() -> Result<std::uint64_t> { return 4; }), 4u);
    EXPECT_NE(server_tests::log_text().find("[file-sync] 4 photo(s) rattrapée(s)"),
              std::string::npos);
    EXPECT_EQ(server::file_sync_step([]() -> Result<std::uint64_t> { return fail(Errc::io, "x"); }),
              0u);

    struct Case {
        Result<server::ContextSlice> slice;
        std::int64_t cursor_after;
        std::chrono::milliseconds wait;
    };
    // A slice with more to come moves the cursor and waits 100 ms; the last slice also moves it
    // but waits 30 s. A failure waits 30 s too and leaves the cursor alone, so the same range is
    // tried again.
    const Case cases[] = {
        {server::ContextSlice{true, 100}, 100, std::chrono::milliseconds(100)},
        {server::ContextSlice{false, 140}, 140, std::chrono::seconds(30)},
        {fail(Errc::database, "x"), 140, std::chrono::seconds(30)},
    };
    // Declared outside the loop on purpose: the failing row expects the 140 left by the row before
    // it, so the order of the rows matters.
    std::int64_t cursor = 0;
    for (const Case& c : cases) {
        auto wait = server::geo_context_step(
            [&](std::size_t limit, std::int64_t) -> Result<server::ContextSlice> {
                EXPECT_EQ(limit, 100u);
                return c.slice;
            },
            cursor);
        EXPECT_EQ(cursor, c.cursor_after);
        EXPECT_EQ(wait, c.wait);
    }
}

} // namespace
