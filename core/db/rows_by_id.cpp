// Set-based writes of a few rows picked by id.
#include "core/db/rows_by_id.hpp"

#include "core/db/sql_text.hpp"

#include <algorithm>
#include <string>

namespace db {
namespace {

/// The padded length of a list of `n` rows (n <= by_id_chunk).
std::size_t by_id_padded(std::size_t n) {
    // Rounds up to a power of two: 5 rows give 8, while 8 stay 8. The few possible lengths keep
    // the number of different SQL texts small, so execute_kept can reuse its prepared statements.
    std::size_t size = 1;
    while (size < n) size *= 2;
    return size;
}

std::string by_id_where(const RowsById& target, std::size_t count) {
    std::string out = " WHERE ";
    out += target.key;
    out += " IN (" + placeholders(count) + ")";
    // The parentheses keep an OR inside the condition from widening the match beyond the listed
    // ids.
    if (!target.condition.empty()) {
        out += " AND (";
        out += target.condition;
        out += ")";
    }
    return out;
}

/// Runs `run(offset, count, padded)` over the list in chunks, adding up the rows changed.
template <class Run>
Result<std::int64_t> by_id_chunks(std::size_t total, Run&& run) {
    std::int64_t changed = 0;
    // An empty list runs no statement and gives 0. The first failing chunk ends the loop, and no
    // transaction is opened here, so undoing the earlier chunks is up to a transaction of the
    // caller.
    for (std::size_t offset = 0; offset < total; offset += by_id_chunk) {
        const std::size_t count = std::min(by_id_chunk, total - offset);
        auto done = run(offset, count, by_id_padded(count));
        if (!done) return std::unexpected(done.error());
        changed += done->rows_changed();
    }
    return changed;
}

} // namespace

Result<std::int64_t> update_rows_by_id(Connection& conn, const RowsById& target,
                                       std::span<const ByIdColumn> columns,
                                       std::string_view fixed_sets,
                                       std::span<const ByIdRow> rows) {
    return by_id_chunks(rows.size(), [&](std::size_t offset, std::size_t count, std::size_t padded) {
        std::string sql = "UPDATE ";
        sql += target.table;
        sql += " SET ";
        std::vector<Param> params;
        // Each padded row takes an id and a value per column, plus one id in the WHERE list. With
        // 3 rows and 2 columns, padded is 4 and the statement has 4 * (2 * 2 + 1) = 20 parameters.
        params.reserve(padded * (2 * columns.size() + 1));
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) sql += ", ";
            sql += columns[c].name;
            sql += " = CASE ";
            sql += target.key;
            for (std::size_t r = 0; r < padded; ++r) {
                sql += " WHEN ? THEN CAST(? AS ";
                sql += columns[c].type;
                sql += ")";
                if (r < count) {
                    params.emplace_back(rows[offset + r].id);
                    // Parameters must be appended in the order of the question marks: id and value
                    // pairs column by column, then the WHERE ids. at() throws when a row has fewer
                    // values than there are columns.
                    params.push_back(rows[offset + r].values.at(c));
                } else {
                    // A CASE key never equals NULL, so a padding branch is never taken.
                    params.emplace_back(nullptr);
                    params.emplace_back(nullptr);
                }
            }
            // Without an ELSE an unmatched key would yield NULL; the WHERE list holds the same
            // ids, so such rows are not updated.
            sql += " END";
        }
        if (!fixed_sets.empty()) {
            if (!columns.empty()) sql += ", ";
            sql += fixed_sets;
        }
        sql += by_id_where(target, padded);
        for (std::size_t r = 0; r < count; ++r)
            params.emplace_back(rows[offset + r].id);
        // Fills the rest of the IN list with NULLs, which match no row. In the example of 3 rows,
        // 16 CASE parameters and 3 ids make 19, and one NULL brings them to 20.
        params.resize(params.size() + padded - count, Param(nullptr));
        return conn.execute_kept(sql, params);
    });
}

Result<std::int64_t> update_ids(Connection& conn, const RowsById& target,
                                std::string_view fixed_sets, std::span<const std::int64_t> ids) {
    std::vector<ByIdRow> rows;
    rows.reserve(ids.size());
    for (std::int64_t id : ids) rows.push_back(ByIdRow{id, {}});
    // With no columns, the SET clause consists of fixed_sets alone, so that text must not be empty
    // here.
    return update_rows_by_id(conn, target, {}, fixed_sets, rows);
}

Result<std::int64_t> delete_ids(Connection& conn, const RowsById& target,
                                std::span<const std::int64_t> ids) {
    return by_id_chunks(ids.size(), [&](std::size_t offset, std::size_t count, std::size_t padded) {
        std::string sql = "DELETE FROM ";
        sql += target.table;
        sql += by_id_where(target, padded);
        std::vector<Param> params;
        params.reserve(padded);
        for (std::size_t r = 0; r < count; ++r)
            params.emplace_back(ids[offset + r]);
        // Pads as the update does: 3 ids become 4 parameters, the last NULL, and the DELETE
        // matches nothing for it.
        params.resize(padded, Param(nullptr));
        return conn.execute_kept(sql, params);
    });
}

} // namespace db
