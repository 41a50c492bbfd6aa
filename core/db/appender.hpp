// Bulk loading of rows into one table of a connection through DuckDB's appender: rows are
// appended one by one and written in bulk when the appender is flushed or closed.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <memory>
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

} // namespace db
