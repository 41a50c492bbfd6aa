// The look-up of a source's catalogs row by name and kind.
#include "core/database/source_row.hpp"

#include "core/tests/database/database_test_support.hpp"

#include <gtest/gtest.h>

namespace {

using source::SourceKind;

TEST(SourceRow, ARowCountsOnlyUnderItsOwnNameAndKind) {
    database_test::OpenDb db = database_test::open_migrated_memory_db();
    ASSERT_TRUE(db.conn.execute("INSERT INTO catalogs (name, kind) VALUES ('Trip', 'folder'), "
                                "('Cloud', ' LrCloud '), ('Plug-in', NULL)"));
    struct Case {
        const char* name;
        SourceKind kind;
        bool present;
    };
    static const Case cases[] = {
        {"Trip", SourceKind::folder, true},
        {"Trip", SourceKind::lrcloud, false},
        {"trip", SourceKind::folder, false},
        {"Cloud", SourceKind::lrcloud, true},
        {"Plug-in", SourceKind::lightroom, true},
        {"Gone", SourceKind::folder, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(database::source_row_present(db.conn, c.name, c.kind), c.present)
            << c.name << " " << source::kind_text(c.kind);
}

TEST(SourceRow, AnUnreadableTableEndsNoJob) {
    database_test::OpenDb db = database_test::open_migrated_memory_db();
    // A table of the connection's own hides the real one, and its read fails.
    ASSERT_TRUE(db.conn.execute("CREATE TEMP TABLE catalogs (x INTEGER)"));
    EXPECT_TRUE(database::source_row_present(db.conn, "Trip", SourceKind::folder));
}

} // namespace
