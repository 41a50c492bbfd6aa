// Set-based writes of a few rows picked by id: one UPDATE (each row's values chosen by
// `CASE id WHEN ...`) or one DELETE per call instead of one statement per row. Values are bound,
// and the lists are padded to a few lengths so that each kept statement has few forms.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace db {

/// The rows of a table that one call writes: `key` names the id column; `condition`, when not
/// empty, is ANDed to the id list (our own SQL, never outside input).
struct RowsById {
    std::string_view table;
    std::string_view key = "id";
    std::string_view condition = {};
};

/// A column set from each row's own value, bound as `CAST(? AS type)`.
struct ByIdColumn {
    std::string_view name;
    std::string_view type;
};

/// One row to update: its id and one value per `ByIdColumn`, in their order.
struct ByIdRow {
    std::int64_t id = 0;
    std::vector<Param> values;
};

/// Rows per statement: lists are padded with NULL ids (which match nothing) up to 1, 2, 4, 8 or
/// 16 rows; longer lists go 16 at a time.
inline constexpr std::size_t by_id_chunk = 16;

/// `UPDATE table SET <column> = <the row's value>, ..., <fixed_sets> WHERE key IN (ids) AND
/// (condition)`, kept prepared on `conn`. Each id must appear once. Returns the rows changed;
/// the first failing statement's error (later chunks do not run).
Result<std::int64_t> update_rows_by_id(Connection& conn, const RowsById& target,
                                       std::span<const ByIdColumn> columns,
                                       std::string_view fixed_sets,
                                       std::span<const ByIdRow> rows);

/// `UPDATE table SET <fixed_sets> WHERE key IN (ids) AND (condition)`, kept prepared.
Result<std::int64_t> update_ids(Connection& conn, const RowsById& target,
                                std::string_view fixed_sets, std::span<const std::int64_t> ids);

/// `DELETE FROM table WHERE key IN (ids) AND (condition)`, kept prepared.
Result<std::int64_t> delete_ids(Connection& conn, const RowsById& target,
                                std::span<const std::int64_t> ids);

} // namespace db
