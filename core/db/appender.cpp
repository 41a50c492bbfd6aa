// DuckDB's appender behind an RAII owner; its error text is copied out before the handle dies.
#include "core/db/appender.hpp"

#include "core/db/duckdb_handles.hpp"
#include "core/db/transaction.hpp"

#include <duckdb.h>

#include <string>
#include <type_traits>
#include <variant>

namespace db {

// Held through a shared pointer, so copies of an `Appender` share one DuckDB appender and one
// `closed` flag: closing through one copy closes it for all.
struct AppenderHandle {
    duckdb_appender appender = nullptr;
    bool closed = false;
    ~AppenderHandle() {
        // Needed after `close` too, because closing does not release the appender's memory.
        if (appender) duckdb_appender_destroy(&appender); // closes (flushes) when still open
    }
};

namespace {

// A null appender or an empty message gives the fallback, so the error is not left without a text.
Error appender_failure(duckdb_appender appender, std::string_view fallback) {
    const char* message = appender ? duckdb_appender_error(appender) : nullptr;
    return Error{Errc::database,
                 message && *message ? std::string(message) : std::string(fallback)};
}

// Picks the DuckDB call by the type the value holds. Text goes with its length, so a zero byte
// inside does not cut it short. The last branch serves the remaining alternative through its
// `bytes` member; a new alternative of `Value` needs its own branch before it.
duckdb_state append_value(duckdb_appender a, const Value& value) {
    return std::visit(
        [a](const auto& v) -> duckdb_state {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) return duckdb_append_null(a);
            else if constexpr (std::is_same_v<T, bool>) return duckdb_append_bool(a, v);
            else if constexpr (std::is_same_v<T, std::int64_t>) return duckdb_append_int64(a, v);
            else if constexpr (std::is_same_v<T, double>) return duckdb_append_double(a, v);
            else if constexpr (std::is_same_v<T, std::string>)
                return duckdb_append_varchar_length(a, v.data(), v.size());
            else return duckdb_append_blob(a, v.bytes.data(), v.bytes.size());
        },
        value);
}

} // namespace

// The table name is copied because a `string_view` need not end in a zero byte, which the C call
// requires. The null schema leaves finding the table to DuckDB.
Result<Appender> Appender::open(Connection& conn, std::string_view table) {
    if (!conn.handle() || !conn.handle()->conn)
        return std::unexpected(Error{Errc::database, "duckdb: connection is not open"});
    auto handle = std::make_shared<AppenderHandle>();
    const std::string name(table);
    if (duckdb_appender_create(conn.handle()->conn, nullptr, name.c_str(), &handle->appender) ==
        DuckDBError) {
        // The message must be copied before the return, where `handle` goes out of scope and
        // destroys the appender that owns the text.
        auto error = appender_failure(handle->appender, "duckdb: cannot open appender on " + name);
        return std::unexpected(std::move(error));
    }
    Appender out;
    out.handle_ = std::move(handle);
    return out;
}

// Values land in the pending row one at a time, so a failure at the third leaves two behind in an
// unfinished row. Too few values show up when the row is ended: two values for three columns fail
// there.
Result<void> Appender::append_row(const std::vector<Param>& values) {
    if (!handle_ || handle_->closed)
        return std::unexpected(Error{Errc::database, "duckdb: appender is closed"});
    auto* a = handle_->appender;
    for (const auto& param : values)
        if (append_value(a, param.value) == DuckDBError)
            return std::unexpected(appender_failure(a, "duckdb: cannot append value"));
    if (duckdb_appender_end_row(a) == DuckDBError)
        return std::unexpected(appender_failure(a, "duckdb: cannot end appender row"));
    return {};
}

Result<void> Appender::flush() {
    if (!handle_ || handle_->closed)
        return std::unexpected(Error{Errc::database, "duckdb: appender is closed"});
    if (duckdb_appender_flush(handle_->appender) == DuckDBError)
        return std::unexpected(appender_failure(handle_->appender, "duckdb: appender flush failed"));
    return {};
}

Result<void> Appender::close() {
    if (!handle_ || handle_->closed)
        return std::unexpected(Error{Errc::database, "duckdb: appender is closed"});
    // Set before the call, so a failed close also counts as closed and is not tried again; the
    // destructor still frees the handle.
    handle_->closed = true;
    if (duckdb_appender_close(handle_->appender) == DuckDBError)
        return std::unexpected(appender_failure(handle_->appender, "duckdb: appender close failed"));
    return {};
}

// Rows are buffered, so an error may first appear when they are written. Returning the result of
// `close` reports it, whereas the destructor would drop it.
Result<void> fill_temp_table(Connection& conn, std::string_view create_sql, std::string_view table,
                             std::span<const std::vector<Param>> rows) {
    if (auto made = conn.exec(create_sql); !made) return made;
    auto appender = Appender::open(conn, table);
    if (!appender) return std::unexpected(appender.error());
    for (const auto& row : rows)
        if (auto put = appender->append_row(row); !put) return put;
    return appender->close();
}

Result<std::int64_t> update_from_temp(Connection& conn, std::string_view table,
                                      std::string_view create_sql,
                                      std::span<const std::vector<Param>> rows,
                                      std::string_view update_sql,
                                      const std::function<Result<void>()>& also) {
    // The work sits in a lambda so that each of its early returns still reaches the DROP below.
    // The transaction object also ends with it, before the table is dropped.
    auto written = [&]() -> Result<std::int64_t> {
        if (auto filled = fill_temp_table(conn, create_sql, table, rows); !filled)
            return std::unexpected(filled.error());
        auto tx = Transaction::begin(conn);
        if (!tx) return std::unexpected(tx.error());
        auto updated = tx->execute(update_sql);
        if (!updated) return std::unexpected(updated.error());
        // Runs before the commit, so what it writes through the same connection is kept or undone
        // together with the update.
        if (also)
            if (auto done = also(); !done) {
                tx->rollback();
                return std::unexpected(done.error());
            }
        if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
        // Counts the rows the statement changed, not the rows passed in: ten rows of which seven
        // find a match, one each, return 7.
        return updated->rows_changed();
    }();
    (void)conn.exec("DROP TABLE IF EXISTS " + std::string(table));
    // The result of the DROP is ignored, so it cannot hide the first failure or turn a committed
    // write into an error.
    return written;
}

} // namespace db
