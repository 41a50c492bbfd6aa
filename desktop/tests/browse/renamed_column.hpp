// Breaking one statement of a route in a test: a column renamed under the running state.
#pragma once

#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace browse_tests {

/// Runs `alter` on `table` through the writer; the table's indexes go first (the engine
/// alters no table that an index depends on). Fails the test when a statement fails.
inline void alter_table(server::AppState& app, const std::string& table, const std::string& alter) {
    auto writer = app.db.writer.lock();
    auto indexes =
        writer->execute("SELECT index_name FROM duckdb_indexes() WHERE table_name = ?", {table});
    ASSERT_TRUE(indexes);
    for (std::size_t r = 0; r < indexes->row_count(); ++r)
        ASSERT_TRUE(writer->exec("DROP INDEX \"" + *indexes->get_text(r, 0) + "\""));
    auto altered = writer->exec("ALTER TABLE " + table + " " + alter);
    if (!altered) FAIL() << altered.error().message;
}

/// Renames a column of `table` through the writer (see `alter_table`).
inline void rename_column(detections_tests::Store& store, const std::string& table,
                          const std::string& from, const std::string& to) {
    alter_table(store.app(), table, "RENAME COLUMN " + from + " TO " + to);
}

} // namespace browse_tests
