// The settings table: fallbacks for absent keys, writes only on change, seeds, survival of user
// values across opens.
#include "core/database/database_migrations.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

using database_migrations::get_setting;
using database_migrations::set_setting;

TEST(SettingsStore, AbsentKeyGivesTheCallersFallback) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    EXPECT_EQ(get_setting(db.conn, "absent", "d"), "d");
    // A second, different fallback for the same key shows that the first one was returned without
    // being stored.
    EXPECT_EQ(get_setting(db.conn, "absent", "other"), "other");
    EXPECT_EQ(get_setting(db.conn, "absent", ""), "");
}

TEST(SettingsStore, UnreadableTableGivesTheFallback) {
    auto db = database_test::open_memory_db(); // no migrations: no settings table
    // A read hides the database error behind the fallback, whereas the write below returns it, so
    // a caller can learn that its value was not kept.
    EXPECT_EQ(get_setting(db.conn, "scan_workers", "4"), "4");
    auto r = set_setting(db.conn, "scan_workers", "2");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Errc::database);
}

TEST(SettingsStore, SeedsArePresent) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    static const std::pair<const char*, const char*> seeds[] = {
        {"bioclip_min_confidence", "0.05"},
        {"rtdetr_min_confidence", "0.5"},
        {"coreml_enabled", "1"},
    };
    for (const auto& [key, value] : seeds) EXPECT_EQ(get_setting(db.conn, key, "absent"), value);
    // The total shows that the three rows above are the complete set of seeds.
    EXPECT_EQ(database_test::scalar(db.conn, "SELECT COUNT(*) FROM settings"), "3");
}

TEST(SettingsStore, StoresReplacesAndKeepsEmptyValues) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    struct Case {
        const char* key;
        const char* value;
    };
    // One key comes twice to show replacement. The text with a quote and SQL in it must come back
    // as plain data, and the empty text must not be mistaken for an absent key.
    static const Case cases[] = {
        {"scan_workers", "3"},
        {"scan_workers", "5"},
        {"keyword_roots", "[]"},
        {"sync.title.mode", "fillIfEmpty"},
        {"note", "l'été; DROP TABLE settings; --"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        auto r = set_setting(db.conn, c.key, c.value);
        ASSERT_TRUE(r) << c.key << ": " << r.error().message;
        // For the empty value, this fallback tells the two cases apart: a stored empty text gives
        // "", an absent key would give "fallback".
        EXPECT_EQ(get_setting(db.conn, c.key, "fallback"), c.value) << c.key;
    }
    // Three seeds plus five distinct new keys make 8, since the second scan_workers replaced the
    // first. The count also shows that the table survived the SQL text.
    EXPECT_EQ(database_test::scalar(db.conn, "SELECT COUNT(*) FROM settings"), "8");
}

// An unchanged value is not written: on a read-only database, setting the stored value again
// succeeds while a different value fails at the write.
TEST(SettingsStore, SameValueTwiceWritesOnce) {
    testing_support::TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    {
        // Opened in an inner block so that this connection is closed before the same file is
        // opened read-only.
        auto db = database_test::open_db(path);
        ASSERT_TRUE(database_migrations::run_migrations(db.conn));
        ASSERT_TRUE(set_setting(db.conn, "active_species_list", "7"));
    }
    auto db = database_test::open_db(path, /*read_only=*/true);
    auto same = set_setting(db.conn, "active_species_list", "7");
    EXPECT_TRUE(same) << same.error().message;
    auto changed = set_setting(db.conn, "active_species_list", "8");
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().code, Errc::database);
    // The refused write left the old value in place.
    EXPECT_EQ(get_setting(db.conn, "active_species_list", ""), "7");
}

TEST(SettingsStore, UserValueSurvivesReopen) {
    testing_support::TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    {
        auto db = database_test::open_db(path);
        ASSERT_TRUE(database_migrations::run_migrations(db.conn));
        // Differs from the seeded 0.5, so a seed written again at the next open would show.
        ASSERT_TRUE(set_setting(db.conn, "rtdetr_min_confidence", "0.7"));
        ASSERT_TRUE(set_setting(db.conn, "usage_stats_enabled", "0"));
    }
    auto db = database_test::open_db(path);
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    EXPECT_EQ(get_setting(db.conn, "rtdetr_min_confidence", ""), "0.7");
    EXPECT_EQ(get_setting(db.conn, "usage_stats_enabled", ""), "0");

    // Even when the seeding script runs again, a present key keeps its value.
    const auto& seed_script = database_migrations::migrations()[1];
    ASSERT_EQ(seed_script.name, "002_settings");
    // Run directly, past the record of applied scripts that would normally skip it. The seeding
    // therefore has to leave existing keys alone by itself.
    ASSERT_TRUE(db.conn.exec(seed_script.sql));
    EXPECT_EQ(get_setting(db.conn, "rtdetr_min_confidence", ""), "0.7");
}

} // namespace
