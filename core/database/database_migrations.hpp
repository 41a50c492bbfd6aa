// Schema of the main database: the ordered migration scripts, their runner with its
// `schema_version` bookkeeping and one-time repairs, and the key-value settings table.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <span>
#include <string>
#include <string_view>

namespace database_migrations {

/// One compiled-in schema script. The name is its identity in `schema_version`. Every script
/// is written so that running it again from its first statement succeeds.
struct Migration {
    std::string_view name;
    std::string_view sql;
};

/// The name under which the one-time rewrite of stored exposure texts records itself.
inline constexpr std::string_view exposure_repair_name = "090_exposure_canonical";

/// The scripts in the order they are applied (never sorted by their numbers).
std::span<const Migration> migrations();

/// Brings the schema up to date: applies every script whose name `schema_version` lacks, in
/// list order, then `sync_parked_columns` and `canonicalize_stored_exposure`. Returns the first
/// error (Errc::database with DuckDB's message); what was applied before it stays recorded.
Result<void> run_migrations(db::Connection& conn);

/// Applies the scripts of `list` that `schema_version` lacks (creating that table first), each
/// with its `schema_version` row in one transaction, or statement by statement when DuckDB
/// refuses the transaction. The first failing script stops the run and is not recorded.
Result<void> apply_scripts(db::Connection& conn, std::span<const Migration> list);

/// Gives the twins of `images` and `detections` (`parked_*` and `retired_*`) every column of
/// theirs that they lack (types as the source table reports them). A missing twin is skipped.
/// Returns the first database error; columns added before it stay.
Result<void> sync_parked_columns(db::Connection& conn);

/// Once per database, rewrites the stored `aperture` and `shutter_speed` texts of `images` and
/// `parked_images` into their canonical forms and records "090_exposure_canonical". Returns the
/// first database error; the pass then runs again at the next call.
Result<void> canonicalize_stored_exposure(db::Connection& conn);

/// The stored value of setting `key`, or a copy of `fallback` when there is no row or the read
/// fails (the failure is not reported).
std::string get_setting(db::Connection& conn, std::string_view key, std::string_view fallback);

/// Stores `value` under `key`. An unchanged value is not written again. Returns the database
/// error of the write.
Result<void> set_setting(db::Connection& conn, std::string_view key, std::string_view value);

} // namespace database_migrations
