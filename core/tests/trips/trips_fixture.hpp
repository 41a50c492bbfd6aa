// A migrated in-memory store with trips and photos for the placement tests.
#pragma once

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace trips_fixture {

// Start and end are ISO dates and must be given; the rest is stored as NULL when left out. Tests
// fill this by position, so a new member belongs at the end.
struct TripRow {
    std::string start, end;
    std::optional<std::string> place = std::nullopt;
    std::optional<double> lat = std::nullopt, lon = std::nullopt;
    std::optional<std::int64_t> accuracy_m = std::nullopt;
    std::optional<std::string> country = std::nullopt, country_code = std::nullopt;
    std::optional<std::int64_t> parent_id = std::nullopt;
};

struct Store {
    // Opened anew for each Store, so trips and photos of one test are not seen by another.
    database_test::OpenDb db = database_test::open_migrated_memory_db();

    // The parameters must stay in the order of the column list. The dates arrive as text and are
    // cast in SQL, and RETURNING hands back the generated id without a second query. A failed
    // insert is recorded and gives 0.
    std::int64_t trip(const TripRow& t) {
        auto rows = db.conn.execute(
            "INSERT INTO trips (start_date, end_date, place, lat, lon, accuracy_m, country, "
            "country_code, parent_id) VALUES (CAST(? AS DATE), CAST(? AS DATE), ?, ?, ?, ?, ?, ?, "
            "?) RETURNING id",
            {t.start, t.end, t.place, t.lat, t.lon, t.accuracy_m, t.country, t.country_code,
             t.parent_id});
        EXPECT_TRUE(rows) << rows.error().message;
        return rows ? *rows->get_int64(0, 0) : 0;
    }

    std::int64_t photo(const testing_support::Columns& columns) {
        return testing_support::add_photo(db.conn, columns);
    }

    /// One column of photo `lr_id` as text ("NULL" for NULL).
    std::string column(const std::string& lr_id, const std::string& expr) {
        // The expression becomes part of the SQL text, so it can be a calculation over the row and
        // not just a column name. The cast lets one text comparison serve every type.
        return database_test::scalar(db.conn, "SELECT CAST(" + expr +
                                                  " AS VARCHAR) FROM images "
                                                  "WHERE lr_id = '" +
                                                  lr_id + "'");
    }
};

} // namespace trips_fixture
