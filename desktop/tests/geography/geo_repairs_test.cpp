// The start-up country steps: backfill of missing countries and the two one-time repairs.
#include "desktop/geography/geo_repairs.hpp"

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace geo_repairs_test {

struct Row {
    std::string code, country, city;
};

Row row_of(server::AppState& app, std::int64_t id) {
    auto writer = app.db.writer.lock();
    auto cell = [&](const char* column) {
        return database_test::scalar(writer.conn(),
                                     std::string("SELECT ") + column +
                                         " FROM images WHERE id = " + std::to_string(id));
    };
    return {cell("country_code"), cell("country"), cell("geo_city")};
}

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
    const auto manual = testing_support::add_photo(conn, {{"lr_id", "manual"},
                                                          {"lat", 48.85},
                                                          {"lon", 2.35},
                                                          {"country_code", "DE"},
                                                          {"country", "Germany"},
                                                          {"geo_city", "Paris"},
                                                          {"location_manual", true}});
    const auto missing =
        testing_support::add_photo(conn, {{"lr_id", "missing"}, {"lat", 45.76}, {"lon", 4.84}});
    const auto named = testing_support::add_photo(
        conn, {{"lr_id", "named"}, {"lat", 45.76}, {"lon", 4.84}, {"country", "Gaule"}});
    // A position that is no place on Earth proves nothing against the stored country.
    const auto off_earth = testing_support::add_photo(conn, {{"lr_id", "off-earth"},
                                                             {"lat", 91.0},
                                                             {"lon", 10.0},
                                                             {"country_code", "fr"},
                                                             {"country", "France"},
                                                             {"geo_city", "Arles"}});
    testing::internal::CaptureStderr();
    auto created = db.create();
    const std::string err = testing::internal::GetCapturedStderr();
    server::AppState& app = *created.state.app();
    ASSERT_TRUE(app.geo_index);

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
    EXPECT_NE(err.find("[wrenlo] geo backfill: filled country for 2 photo(s)"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[wrenlo] geo repair (geo_repair_nearest_country_v1): corrected country "
                       "for 1 photo(s)"),
              std::string::npos)
        << err;
    auto writer = app.db.writer.lock();
    EXPECT_TRUE(server::geo_repair_done(writer.conn(), "geo_repair_nearest_country_v1"));
    EXPECT_TRUE(server::geo_repair_done(writer.conn(), "geo_repair_country_10m_v2"));
    EXPECT_FALSE(server::geo_repair_done(writer.conn(), "geo_repair_unknown"));
}

TEST(GeoRepairs, CoarseRepairOnlyTouchesCodesTheOldIndexGave) {
    server_tests::test_home();
    server_tests::MigratedDb db;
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
    testing::internal::GetCapturedStderr();
    server::AppState& app = *created.state.app();
    const Row fixed = row_of(app, jersey);
    EXPECT_EQ(fixed.code, "JE");
    EXPECT_EQ(fixed.city, "NULL");
    EXPECT_EQ(row_of(app, typed).code, "DE");
    auto writer = app.db.writer.lock();
    EXPECT_TRUE(server::geo_repair_done(writer.conn(), "geo_repair_country_10m_v2"));
}

} // namespace geo_repairs_test
