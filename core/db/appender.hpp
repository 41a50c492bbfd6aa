// Bulk loading of rows into one table of a connection through DuckDB's appender: rows are
// appended one by one and written in bulk when the appender is flushed or closed.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace db {

struct AppenderHandle;

/// An open appender on one table; movable, closes (and flushes, dropping a failure) on
/// destruction. Not thread-safe; the connection must outlive it.
class Appender {
public:
    /// Opens an appender on `table` (a temporary table is found like any other); the error
    /// carries DuckDB's message.
    static Result<Appender> open(Connection& conn, std::string_view table);

    /// Appends one row, one value per column in column order; a failed value or row end leaves
    /// the appender unusable and returns DuckDB's message.
    Result<void> append_row(const std::vector<Param>& values);
    /// Writes the rows appended so far; DuckDB's message on failure.
    Result<void> flush();
    /// Flushes and closes; later calls fail. DuckDB's message on failure.
    Result<void> close();

    AppenderHandle* handle() const { return handle_.get(); }

private:
    std::shared_ptr<AppenderHandle> handle_;
};

/// Makes (or replaces) a temporary table with `create_sql` and appends `rows` to `table`, so
/// that one `UPDATE ... FROM table` can apply them all. The first failure's message; the table
/// may then hold part of the rows and is the caller's to drop.
Result<void> fill_temp_table(Connection& conn, std::string_view create_sql, std::string_view table,
                             std::span<const std::vector<Param>> rows);

/// A grouped write: `rows` go into the temporary table `table` (made by `create_sql`), then
/// `update_sql` (as a rule an `UPDATE ... FROM table`) and `also` (when given; a pass's marker,
/// say) run in one transaction, and the table is dropped. Returns the rows `update_sql`
/// changed; the first failure, with nothing of the transaction kept.
Result<std::int64_t> update_from_temp(Connection& conn, std::string_view table,
                                      std::string_view create_sql,
                                      std::span<const std::vector<Param>> rows,
                                      std::string_view update_sql,
                                      const std::function<Result<void>()>& also = {});

} // namespace db
