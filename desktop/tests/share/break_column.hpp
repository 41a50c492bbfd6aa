// Makes the share statements fail: renames a column of `detections` that they read (its indexes
// go first, since the engine alters no table that an index depends on).
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <stdexcept>
#include <string>

namespace share_tests {

/// Throws when the store cannot be altered (a broken test set-up).
inline void rename_detections_column(db::Connection& conn, const std::string& column) {
    auto indexes =
        conn.query("SELECT index_name FROM duckdb_indexes() WHERE table_name = 'detections'");
    if (!indexes) throw std::runtime_error(indexes.error().message);
    for (std::size_t r = 0; r < indexes->row_count(); ++r)
        if (auto dropped = conn.exec("DROP INDEX \"" + *indexes->get_text(r, 0) + "\""); !dropped)
            throw std::runtime_error(dropped.error().message);
    auto renamed =
        conn.exec("ALTER TABLE detections RENAME COLUMN " + column + " TO " + column + "_gone");
    if (!renamed) throw std::runtime_error(renamed.error().message);
}

} // namespace share_tests
