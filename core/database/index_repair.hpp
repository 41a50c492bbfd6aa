// Fatal database errors and their aftermath: the process-wide flag, the marker that makes the
// next start re-create the indexes of the main tables, and whole-table rebuilds that keep rows.
#pragma once

#include "core/common/result.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_condition.hpp"

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace db {

/// Raised at the first fatal database error of the process; never lowered. Detectors swap it
/// to true and only the one that found it false logs and writes the marker.
extern std::atomic<bool> DB_FATAL;

/// data_dir/".wrenlo-index-repair": its presence makes the next start re-create the indexes.
std::filesystem::path index_repair_marker(const std::filesystem::path& data_dir);

/// The marker in the data folder of this moment (`config::resolve_data_dir`).
std::filesystem::path index_repair_marker();

/// `note_db_fatal` with the data folder of this moment (`config::resolve_data_dir`).
void note_db_fatal(std::string_view origin);

/// Raises DB_FATAL and writes the marker holding `origin` and a line feed. A marker that cannot
/// be written is logged (the repair will then not happen); nothing is returned.
void note_db_fatal(const std::filesystem::path& data_dir, std::string_view origin);

/// When the marker exists: re-creates the indexes of "detections" then "images", checkpoints,
/// removes the marker and logs the outcome. A failing table is logged, keeps the marker and
/// stops the repair. Without a marker nothing runs and nothing is logged.
void repair_indexes_if_marked(Connection& conn, const std::filesystem::path& data_dir);

/// One index: its name and its CREATE statement.
struct IndexDef {
    std::string name;
    std::string sql;
};

/// The indexes that the current schema scripts give `table` (read once per process from the
/// scripts' CREATE and DROP INDEX statements), so that an index dropped by an interrupted repair
/// is not lost. Never fails today; kept a Result for its callers.
Result<std::vector<IndexDef>> known_schema_indexes(std::string_view table);

/// The indexes `scripts` leave on each table, by name, each with its CREATE
/// statement as the script writes it.
std::map<std::string, std::vector<IndexDef>, std::less<>>
schema_indexes_of(std::span<const database_migrations::Migration> scripts);

/// Drops and re-creates, in one transaction, every index of `table` (those the catalog lists
/// plus the schema's own ones that are missing). Returns how many were created, or the error
/// ("drop index <name>: ...", "recreate index <name>: ...") with every index as it was.
Result<std::size_t> repair_table_indexes(Connection& conn, std::string_view table);

/// A column that a rebuild copies as NULL in the kept rows that `where` selects: the way to
/// change a value the store refuses to UPDATE in place (an indexed column of a row that
/// another table points at).
struct ClearedColumn {
    std::string column;
    SqlCondition where;
};

/// Replaces `table` by a fresh copy holding only the rows `keep` selects (SqlText "TRUE" keeps
/// all), with its columns, types, not-null flags, defaults, primary key, unique constraints and
/// indexes, in one transaction: on failure the table is as before and the error names the step.
/// Each of `cleared` is copied as NULL where its condition holds; a column the table lacks is
/// an error before anything changes.
/// A scratch table "<table>_rb" left without its table by an older interrupted rebuild is put
/// back in place first; one left beside its table is dropped. Foreign keys are not carried over.
Result<void> rebuild_table_keeping(Connection& conn, std::string_view table,
                                   const SqlCondition& keep,
                                   std::span<const ClearedColumn> cleared = {});

/// Rebuilds "images" keeping the rows `keep` selects, `cleared` as for `rebuild_table_keeping`;
/// when "detections" holds a foreign key to it, "detections" is first rebuilt whole without
/// that key. Returns the first error.
Result<void> rebuild_images_keeping(Connection& conn, const SqlCondition& keep,
                                    std::span<const ClearedColumn> cleared = {});

/// Deletes the detections `delete_where` selects. When the deletion fails or the connection
/// stops answering after it, logs the fallback, notes a fatal error (marker in `data_dir`) and
/// rebuilds "detections" keeping the rows `keep_where` selects; returns that rebuild's outcome.
Result<void> prune_detections(Connection& conn, const std::filesystem::path& data_dir,
                              const SqlCondition& delete_where, const SqlCondition& keep_where);

/// Renames every "<table>_rb" whose table is missing back to the table name (the rows of an
/// interrupted rebuild), before migrations could create an empty table in its place. Returns
/// the first error; logs each table put back.
Result<void> recover_orphaned_rebuilds(Connection& conn);

/// The database file of the server state: the parent of the thumbnails folder ("." without
/// one) joined with "wrenlo.duckdb".
std::filesystem::path wrenlo_db_path(const std::filesystem::path& thumbnails_dir);

} // namespace db
