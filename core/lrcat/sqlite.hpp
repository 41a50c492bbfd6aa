// A small RAII layer over SQLite's C interface for reading catalogs and their side databases:
// connection, prepared statement with "?" parameters, and typed reads of one row.
#pragma once

#include "core/common/result.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace lrcat {

/// The storage class of one cell.
enum class Cell { null, integer, real, text, blob };

/// One result row of a stepping statement; valid until the next step. Each reader answers
/// nothing when the cell is of another class (a conversion failure: callers skip the row).
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
    Cell cell(int col) const;
    bool is_null(int col) const { return cell(col) == Cell::null; }
    /// An INTEGER cell.
    std::optional<std::int64_t> integer(int col) const;
    /// An INTEGER or REAL cell as a double.
    std::optional<double> number(int col) const;
    /// A TEXT cell.
    std::optional<std::string> text(int col) const;
    /// A TEXT cell's bytes in place, valid until the next step.
    std::optional<std::string_view> text_view(int col) const;
    /// A number cell as a whole number: NULL gives an empty inner value, INTEGER as is, REAL
    /// truncated and saturated (NaN is 0); TEXT or BLOB give nothing (a conversion failure).
    std::optional<std::optional<std::int64_t>> whole_number(int col) const;
    /// Readers of cells that may be NULL: NULL gives an empty inner value; a cell of another
    /// class gives nothing (a conversion failure).
    std::optional<std::optional<std::int64_t>> opt_integer(int col) const;
    std::optional<std::optional<double>> opt_number(int col) const;
    std::optional<std::optional<std::string>> opt_text(int col) const;
    /// The same as `opt_text`, the bytes in place (valid until the next step).
    std::optional<std::optional<std::string_view>> opt_text_view(int col) const;
    /// A BLOB or TEXT cell's bytes.
    std::optional<std::vector<std::uint8_t>> bytes(int col) const;

private:
    sqlite3_stmt* stmt_;
};

/// A prepared statement; finalised on destruction.
class Statement {
public:
    /// Binds parameter `index` (1-based); the error names SQLite's message.
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::string_view value);
    /// Advances to the next row: true with a row, false when done, or SQLite's error.
    Result<bool> step();
    /// The current row (after `step` answered true).
    Row row() const { return Row(stmt_.get()); }
    /// Steps through every row, calling `fn(row)`; the first step error ends it.
    template <class F> Result<void> each(F&& fn) {
        for (;;) {
            auto more = step();
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            fn(row());
        }
    }

private:
    friend class Connection;
    struct Finalize {
        void operator()(sqlite3_stmt* s) const;
    };
    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
    sqlite3* db_ = nullptr;
};

/// A read-only connection; closed on destruction; one thread at a time.
class Connection {
public:
    /// Opens `uri` ("file:...") read-only with URI names, extended result codes, a busy
    /// time-out of 5000 ms, extensions off, defensive mode and untrusted schema. The error
    /// carries SQLite's code and message.
    static Result<Connection> open_uri(const std::string& uri);

    /// Prepares one statement; the error carries SQLite's message.
    Result<Statement> prepare(std::string_view sql) const;
    /// Prepares `sql` (no parameters) and answers the first row's integer column 0 (COUNT(*));
    /// a missing row or a non-integer cell is an error too.
    Result<std::int64_t> single_int(std::string_view sql) const;

    sqlite3* handle() const { return db_.get(); }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> db_;
};

/// "{sql}" with "{}" replaced by `n` "?" joined by ",".
std::string with_placeholders(std::string_view sql, std::size_t n);

/// Runs `fn(chunk)` over consecutive chunks of at most `size` items; stops at the first error.
template <class T, class F>
Result<void> for_chunks(std::span<const T> items, std::size_t size, F&& fn) {
    for (std::size_t at = 0; at < items.size(); at += size) {
        auto done = fn(items.subspan(at, std::min(size, items.size() - at)));
        if (!done) return done;
    }
    return {};
}

} // namespace lrcat
