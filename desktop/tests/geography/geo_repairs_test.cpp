// The start-up country steps: backfill of missing countries and the two one-time repairs.
#include "desktop/geography/geo_repairs.hpp"

#include "core/database/database.hpp"
#include "core/geo/country_index.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/small_db.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace geo_repairs_test {

// The three columns the repairs may change, as text. A database NULL arrives as the word "NULL",
// which the expectations below use.
struct Row {
    std::string code, country, city;
};

// Takes the writer lock itself for the length of the call. The tests therefore read their rows
// before they lock the writer for the marker checks.
Row row_of(server::AppState& app, std::int64_t id) {
    auto writer = app.db.writer.lock();
    auto cell = [&](const char* column) {
        return database_test::scalar(writer.conn(),
                                     std::string("SELECT ") + column +
                                         " FROM images WHERE id = " + std::to_string(id));
    };
    return {cell("country_code"), cell("country"), cell("geo_city")};
}

// One photo per rule, all handled in a single start. The position decides the country unless the
// location was entered by hand or the position is impossible. A corrected country also clears the
// city text, which may name the old country, as in "Paris, Germany".
TEST(GeoRepairs, StartUpFillsAndCorrectsCountries) {
    server_tests::test_home();
    server_tests::MigratedDb db;
    auto& conn = *db.conn;
    const auto wrong = testing_support::add_photo(conn, {{"lr_id", "wrong"},
                                                         {"lat", 48.85},
                                                         {"lon", 2.35},
                                                         {"country_code", "DE"},
                                                         {"country", "Germany"},
                                                         {"geo_city", "Paris, Germany"}});
    // Same position and same wrong country as the photo before; the manual flag alone makes the
    // difference, and all three values stay.
    const auto manual = testing_support::add_photo(conn, {{"lr_id", "manual"},
                                                          {"lat", 48.85},
                                                          {"lon", 2.35},
                                                          {"country_code", "DE"},
                                                          {"country", "Germany"},
                                                          {"geo_city", "Paris"},
                                                          {"location_manual", true}});
    const auto missing =
        testing_support::add_photo(conn, {{"lr_id", "missing"}, {"lat", 45.76}, {"lon", 4.84}});
    // Has a country name but no code. The backfill adds the code from the position and leaves the
    // name, so both "Gaule" and FR are expected.
    const auto named = testing_support::add_photo(
        conn, {{"lr_id", "named"}, {"lat", 45.76}, {"lon", 4.84}, {"country", "Gaule"}});
    // A position that is no place on Earth proves nothing against the stored country.
    const auto off_earth = testing_support::add_photo(conn, {{"lr_id", "off-earth"},
                                                             {"lat", 91.0},
                                                             {"lon", 10.0},
                                                             {"country_code", "fr"},
                                                             {"country", "France"},
                                                             {"geo_city", "Arles"}});
    // Capturing starts before the state is created, so the messages of the whole start are
    // collected, and it ends before the first assertion that could leave the test.
    testing::internal::CaptureStderr();
    auto created = db.create();
    server::AppState& app = *created.state.app();
    // Until the repairs run after the listener, the stored values are served.
    EXPECT_EQ(row_of(app, wrong).code, "DE");
    nlohmann::json during;
    // Copies the progress list while a repair is still uncommitted. Each call overwrites the copy,
    // so the last one is compared. The hook refers to a local variable and is cleared right after
    // the run.
    server::geo_repair_before_commit_for_tests = [&] { during = app.passes.snapshot(); };
    server::run_startup_repairs(created.state);
    server::geo_repair_before_commit_for_tests = nullptr;
    const std::string err = testing::internal::GetCapturedStderr();
    // The country index is in place once the repairs have run.
    ASSERT_TRUE(app.geo_index);
    EXPECT_EQ(during.dump(), R"([{"done":1,"kind":"startupRepairs","total":4}])");
    // The progress entry must be gone when the repairs end, or clients would go on showing it.
    EXPECT_EQ(app.passes.snapshot().dump(), "[]");
    EXPECT_NE(err.find("[wrenlo] start-up repairs finished in "), std::string::npos) << err;

    struct Case {
        std::int64_t id;
        Row expected;
    };
    const Case cases[] = {
        {wrong, {"FR", "France", "NULL"}},
        {manual, {"DE", "Germany", "Paris"}},
        {missing, {"FR", "France", "NULL"}},
        {named, {"FR", "Gaule", "NULL"}}, // a stored name is kept
        {off_earth, {"fr", "France", "Arles"}},
    };
    for (const Case& c : cases) {
        const Row row = row_of(app, c.id);
        EXPECT_EQ(row.code, c.expected.code) << c.id;
        EXPECT_EQ(row.country, c.expected.country) << c.id;
        EXPECT_EQ(row.city, c.expected.city) << c.id;
    }
    // The two are the photos without a code, `missing` and `named`. The photo with the wrong
    // country is counted by the repair message below and not here.
    EXPECT_NE(err.find("[wrenlo] geo backfill: filled country for 2 photo(s)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[wrenlo] geo repair (geo_repair_nearest_country_v1): corrected country "
                       "for 1 photo(s)"),
              std::string::npos)
        << err;
    auto writer = app.db.writer.lock();
    // Both markers are written in the same start, although the second repair had nothing left to
    // correct in these rows. A key that was never stored reads as not done.
    EXPECT_TRUE(server::geo_repair_done(writer.conn(), "geo_repair_nearest_country_v1"));
    EXPECT_TRUE(server::geo_repair_done(writer.conn(), "geo_repair_country_10m_v2"));
    EXPECT_FALSE(server::geo_repair_done(writer.conn(), "geo_repair_unknown"));
}

TEST(GeoRepairs, CoarseRepairOnlyTouchesCodesTheOldIndexGave) {
    server_tests::test_home();
    server_tests::MigratedDb db;
    // Marks the first repair as done before the start. It corrects any country that contradicts
    // the position, as in the test above, and would turn `typed` from DE into FR before the second
    // repair saw it.
    db.set("geo_repair_nearest_country_v1", "1");
    auto& conn = *db.conn;
    // Jersey is missing from the coarse outlines, which gave it France's code.
    const auto jersey = testing_support::add_photo(conn, {{"lr_id", "jersey"},
                                                          {"lat", 49.19},
                                                          {"lon", -2.11},
                                                          {"country_code", "FR"},
                                                          {"country", "France"},
                                                          {"geo_city", "Saint Helier, France"}});
    // A code the coarse outlines never gave here came from elsewhere: it stays.
    const auto typed = testing_support::add_photo(conn, {{"lr_id", "typed"},
                                                         {"lat", 48.85},
                                                         {"lon", 2.35},
                                                         {"country_code", "DE"},
                                                         {"country", "Germany"}});
    testing::internal::CaptureStderr();
    auto created = db.create();
    server::run_startup_repairs(created.state);
    // Ends the capture; the text itself is not examined here.
    testing::internal::GetCapturedStderr();
    server::AppState& app = *created.state.app();
    const Row fixed = row_of(app, jersey);
    EXPECT_EQ(fixed.code, "JE");
    EXPECT_EQ(fixed.city, "NULL");
    EXPECT_EQ(row_of(app, typed).code, "DE");
    auto writer = app.db.writer.lock();
    EXPECT_TRUE(server::geo_repair_done(writer.conn(), "geo_repair_country_10m_v2"));
}

/// Every photo's country columns and the two repair markers, one line each.
std::string country_state(db::Connection& conn) {
    // Joining text with a NULL yields NULL, and `string_agg` skips NULLs, so a photo without a
    // country would vanish from the result without the '-' defaults. The empty default for the
    // markers does the same job: without it, a store with no marker would give NULL for
    // everything. Sorting by id and key makes two stores comparable as plain strings.
    auto rows = conn.query(
        "SELECT string_agg(id || ' ' || COALESCE(country_code, '-') || ' ' || "
        "COALESCE(country, '-') || ' ' || COALESCE(geo_city, '-'), chr(10) ORDER BY id) || "
        "chr(10) || (SELECT COALESCE(string_agg(key || '=' || value, ',' ORDER BY key), '') FROM "
        "settings WHERE key LIKE 'geo_repair_%') FROM images");
    // A failed query marks the test as failed and returns an empty string, so the caller can go
    // on.
    EXPECT_TRUE(rows);
    return rows ? rows->get_text(0, 0).value_or("") : "";
}

// Shows that a repair is all or nothing: its row changes and its marker are committed together, so
// a kill before the commit leaves the store as it was and the next start does the work again in
// full.
TEST(GeoRepairs, KilledRepairChangesNothingAndTheNextStartFinishesIt) {
    // One generated store (its stored countries differ from the outlines), copied twice: one copy
    // repaired in one go, the other by a child killed inside the repair, then started again.
    server_tests::MigratedDb db;
    testing_support::generate_library(*db.conn, 300, 0);
    // Moves everything from the write-ahead log into the database file, because the copies below
    // take that one file.
    ASSERT_TRUE(db.conn->exec("CHECKPOINT"));
    const std::string before = country_state(*db.conn);
    // The connection goes first, then the database, so that the file is closed before it is
    // copied.
    db.conn.reset();
    db.database.reset();
    const auto killed_file = db.dir.path() / "killed.duckdb";
    const auto whole_file = db.dir.path() / "whole.duckdb";
    std::filesystem::copy_file(db.dir.path() / "wrenlo.duckdb", killed_file);
    std::filesystem::copy_file(db.dir.path() / "wrenlo.duckdb", whole_file);
    auto index = geo::load_bundled();
    ASSERT_TRUE(index) << index.error().message;

    testing::internal::CaptureStderr();
    // The hook is set inside the child and does not reach this process, whose own repairs further
    // down must run to their end. If the child cannot open the store it returns without being
    // killed, and the assertion fails.
    ASSERT_TRUE(testing_support::killed_in_child([&] {
        auto conn = database::open(killed_file, testing_support::small_db_config());
        if (!conn) return;
        // SIGKILL cannot be caught, so no destructor, rollback or orderly close runs. It strikes
        // with all changes of the repair made but not committed, the latest moment at which they
        // can still be lost.
        server::geo_repair_before_commit_for_tests = [] { ::raise(SIGKILL); };
        server::run_geo_startup_repairs(*conn, *index);
    }));

    auto killed = database::open(killed_file, testing_support::small_db_config());
    ASSERT_TRUE(killed) << killed.error().message;
    // The compared text includes the markers. A marker without its changes would be the worst
    // outcome, as the next start would then skip the repair.
    EXPECT_EQ(country_state(*killed), before) << "no photo changed and no marker written";
    EXPECT_FALSE(server::geo_repair_done(*killed, "geo_repair_nearest_country_v1"));

    // The second start works on the very file the killed child had open.
    server::run_geo_startup_repairs(*killed, *index);
    auto whole = database::open(whole_file, testing_support::small_db_config());
    ASSERT_TRUE(whole) << whole.error().message;
    server::run_geo_startup_repairs(*whole, *index);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string after = country_state(*killed);
    // Guards the comparison that follows: two stores that were never repaired would be equal as
    // well.
    EXPECT_NE(after, before);
    // The interrupted store ends up the same as the one repaired in one go, photo by photo and
    // marker by marker.
    EXPECT_EQ(after, country_state(*whole));
    EXPECT_TRUE(server::geo_repair_done(*killed, "geo_repair_nearest_country_v1"));
    EXPECT_TRUE(server::geo_repair_done(*killed, "geo_repair_country_10m_v2"));
    // The message is checked up to the count, which depends on the generated photos.
    EXPECT_NE(err.find("[wrenlo] geo repair (geo_repair_nearest_country_v1): corrected country "
                       "for "),
              std::string::npos)
        << err;
}

} // namespace geo_repairs_test
