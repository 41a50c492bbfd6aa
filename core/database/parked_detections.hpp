// Detections set aside in a real table while the photos they belong to are deleted in a later
// transaction (DuckDB refuses both deletes in one), so that a crash between the two loses none.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_condition.hpp"

#include <cstdint>

namespace database {

/// Copies the detections matching `where` into the table `removal_parked_detections` (created like
/// `detections` when absent), on `conn` and inside the caller's transaction. Fails as the
/// statements, with DuckDB's message.
Result<void> park_detections(db::Connection& conn, const db::SqlCondition& where);

/// Puts the parked detections matching `where` back into `detections` and forgets them (their
/// photos stayed). Fails as the statements; the caller's transaction then keeps both tables.
Result<void> unpark_detections(db::Connection& conn, const db::SqlCondition& where);

/// Forgets the parked detections matching `where` (their photos are gone). Fails as the statement.
Result<void> forget_parked_detections(db::Connection& conn, const db::SqlCondition& where);

/// At open: in one transaction, puts back every parked detection whose photo still exists and
/// is not in `detections` again, then drops the table (it is made anew with the current columns
/// when next needed). Returns the rows put back; 0 without the table. Fails as the statements,
/// leaving the parked rows where they were.
Result<std::uint64_t> restore_parked_detections(db::Connection& conn);

} // namespace database
