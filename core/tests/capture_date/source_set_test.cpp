// The capture-date assignment of the source roads: its text and what it does to stored dates.
#include "core/capture_date/source_set.hpp"

#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

namespace source_set_test {

// The incoming expression appears twice in the text, so a caller that passes a placeholder has to
// bind its value two times. The prefix goes only on the columns that are read; the assigned names
// on the left stay bare in both forms.
TEST(CaptureDateSourceSet, TextForBothPrefixes) {
    EXPECT_EQ(capture_date::source_set("", "CAST(? AS TIMESTAMP)"),
              "captured_at = CASE WHEN COALESCE(captured_at_manual, FALSE) THEN captured_at ELSE "
              "COALESCE(CAST(? AS TIMESTAMP), captured_at) END, captured_at_original = CASE WHEN "
              "COALESCE(captured_at_manual, FALSE) THEN COALESCE(CAST(? AS TIMESTAMP), "
              "captured_at_original) ELSE captured_at_original END");
    EXPECT_EQ(capture_date::source_set("images.", "TRY_CAST(u.captured_at AS TIMESTAMP)"),
              "captured_at = CASE WHEN COALESCE(images.captured_at_manual, FALSE) THEN "
              "images.captured_at ELSE COALESCE(TRY_CAST(u.captured_at AS TIMESTAMP), "
              "images.captured_at) END, captured_at_original = CASE WHEN "
              "COALESCE(images.captured_at_manual, FALSE) THEN COALESCE(TRY_CAST(u.captured_at AS "
              "TIMESTAMP), images.captured_at_original) ELSE images.captured_at_original END");
}

TEST(CaptureDateSourceSet, ManualDatesStayAndTheSourceDateIsKept) {
    struct Case {
        const char* name;
        std::optional<std::string> captured, original;
        // Three states matter: true, false and no value. A stored NULL must behave like false,
        // which is what the COALESCE around the flag provides.
        std::optional<bool> manual;
        std::optional<std::string> incoming;
        std::string expected_captured, expected_original;
    };
    // Without a correction the incoming date replaces captured_at and the original stays empty.
    // With one, the incoming date goes to the original and captured_at stays. A missing incoming
    // date changes neither column, so a source that has lost its date cannot erase a stored one.
    const Case cases[] = {
        {"never corrected", "2024-01-01 10:00:00", std::nullopt, std::nullopt,
         "2024-05-06 07:08:09", "2024-05-06 07:08:09", "NULL"},
        {"manual false", "2024-01-01 10:00:00", std::nullopt, false, "2024-05-06 07:08:09",
         "2024-05-06 07:08:09", "NULL"},
        {"no incoming date keeps the date", "2024-01-01 10:00:00", std::nullopt, std::nullopt,
         std::nullopt, "2024-01-01 10:00:00", "NULL"},
        {"corrected by hand", "2020-02-02 02:02:02", "2024-01-01 10:00:00", true,
         "2024-05-06 07:08:09", "2020-02-02 02:02:02", "2024-05-06 07:08:09"},
        {"corrected, no incoming date", "2020-02-02 02:02:02", "2024-01-01 10:00:00", true,
         std::nullopt, "2020-02-02 02:02:02", "2024-01-01 10:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = database_test::open_migrated_memory_db();
        testing_support::add_photo(db.conn, {{"lr_id", "p"},
                                             {"captured_at", c.captured},
                                             {"captured_at_original", c.original},
                                             {"captured_at_manual", c.manual}});
        // An empty optional is bound as NULL, which drives the inner COALESCE back to the stored
        // value.
        auto done = db.conn.execute("UPDATE images SET " +
                                        capture_date::source_set("", "CAST(? AS TIMESTAMP)") +
                                        " WHERE lr_id = ?",
                                    {c.incoming, c.incoming, "p"});
        ASSERT_TRUE(done) << done.error().message;
        // The cast gives the database's own text form, with a space between date and time. The
        // store holds a single photo, so no WHERE is needed, and an empty column is expected as
        // the text NULL.
        EXPECT_EQ(database_test::scalar(db.conn, "SELECT CAST(captured_at AS VARCHAR) FROM images"),
                  c.expected_captured);
        EXPECT_EQ(database_test::scalar(db.conn,
                                        "SELECT CAST(captured_at_original AS VARCHAR) FROM images"),
                  c.expected_original);
    }
}

} // namespace source_set_test
