// Reading a prepared statement's result as a stream of column chunks, one DuckDB data chunk at a
// time, with typed column views by position: what the in-memory snapshots decode in parallel.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {

/// The column types the views read; every other SQL type is `other` (read as NULL).
enum class ColumnType : std::uint8_t { other, boolean, i32, i64, f32, f64, varchar, list };

/// A text cell in the engine's 16-byte layout: up to 12 bytes inline, longer ones by pointer.
struct StringCell {
    std::uint32_t length;
    char prefix_or_inline[4];
    union {
        char inline_rest[8];
        const char* ptr;
    } rest;
    std::string_view view() const {
        if (length <= 12) return {reinterpret_cast<const char*>(this) + 4, length};
        return {rest.ptr, length};
    }
};

/// One list cell: its elements are child rows offset .. offset + length - 1.
struct ListCell {
    std::uint64_t offset;
    std::uint64_t length;
};

/// A typed, read-only view of one column of a chunk; valid while the chunk lives.
class ColumnView {
public:
    ColumnType type() const { return type_; }
    std::size_t size() const { return rows_; }
    /// False for SQL NULL (and for rows beyond the column, which are never read by callers).
    bool valid(std::size_t row) const {
        return row < rows_ && (!validity_ || ((validity_[row / 64] >> (row % 64)) & 1));
    }
    /// Signed 64-bit value of an INTEGER or BIGINT cell; nothing for NULL or another type.
    std::optional<std::int64_t> int64(std::size_t row) const {
        if (!valid(row)) return std::nullopt;
        if (type_ == ColumnType::i64) return static_cast<const std::int64_t*>(data_)[row];
        if (type_ == ColumnType::i32) return static_cast<const std::int32_t*>(data_)[row];
        return std::nullopt;
    }
    /// 32-bit cell of an INTEGER column, or the low 32 bits of a BIGINT one; nothing otherwise.
    std::optional<std::int32_t> int32(std::size_t row) const {
        if (!valid(row)) return std::nullopt;
        if (type_ == ColumnType::i32) return static_cast<const std::int32_t*>(data_)[row];
        if (type_ == ColumnType::i64)
            return static_cast<std::int32_t>(
                static_cast<std::uint32_t>(static_cast<const std::int64_t*>(data_)[row]));
        return std::nullopt;
    }
    std::optional<float> f32(std::size_t row) const {
        if (!valid(row) || type_ != ColumnType::f32) return std::nullopt;
        return static_cast<const float*>(data_)[row];
    }
    /// DOUBLE as is, FLOAT widened; nothing for NULL or another type.
    std::optional<double> f64(std::size_t row) const {
        if (!valid(row)) return std::nullopt;
        if (type_ == ColumnType::f64) return static_cast<const double*>(data_)[row];
        if (type_ == ColumnType::f32) return static_cast<const float*>(data_)[row];
        return std::nullopt;
    }
    std::optional<bool> boolean(std::size_t row) const {
        if (!valid(row) || type_ != ColumnType::boolean) return std::nullopt;
        return static_cast<const bool*>(data_)[row];
    }
    /// Text of a VARCHAR cell, borrowed from the chunk; nothing for NULL or another type.
    std::optional<std::string_view> text(std::size_t row) const {
        if (!valid(row) || type_ != ColumnType::varchar) return std::nullopt;
        return static_cast<const StringCell*>(data_)[row].view();
    }
    /// Element range of a list cell; nothing for NULL or another type.
    std::optional<ListCell> list(std::size_t row) const {
        if (!valid(row) || type_ != ColumnType::list) return std::nullopt;
        return static_cast<const ListCell*>(data_)[row];
    }
    /// The element column of a list column (type `other` for any other column).
    const ColumnView& child() const;

private:
    friend struct ChunkAccess;
    ColumnType type_ = ColumnType::other;
    std::size_t rows_ = 0;
    const void* data_ = nullptr;
    const std::uint64_t* validity_ = nullptr;
    std::shared_ptr<ColumnView> child_;
};

/// One chunk of rows; copies share the engine's chunk, freed with the last copy.
class Chunk {
public:
    std::size_t rows() const { return rows_; }
    std::size_t column_count() const { return columns_.size(); }
    /// The column at `position`; an error for a position past the last column.
    Result<const ColumnView*> column(std::size_t position) const;

private:
    friend struct ChunkAccess;
    std::shared_ptr<void> owner_;
    std::size_t rows_ = 0;
    std::vector<ColumnView> columns_;
};

/// The running streamed result of one statement; single-threaded, movable.
class ChunkStream {
public:
    /// The result's column types, in select-list order.
    const std::vector<ColumnType>& schema() const { return schema_; }
    /// The result's column names, in select-list order.
    const std::vector<std::string>& names() const { return names_; }
    /// The next chunk; nothing when the result is exhausted; the engine's error when fetching
    /// failed (the stream then stays exhausted).
    Result<std::optional<Chunk>> next();
    /// The result's row count when it was run whole (`execute_whole`); nothing while streaming.
    std::optional<std::size_t> row_count() const { return row_count_; }

private:
    friend struct ChunkAccess;
    Statement statement_; // keeps the prepared statement alive while its result streams
    std::shared_ptr<void> result_; // declared after: freed before the statement
    std::vector<ColumnType> schema_;
    std::vector<std::string> names_;
    std::optional<std::size_t> row_count_;
    bool done_ = false;
};

/// Runs `statement` (with its current bindings) in streaming mode; the error of the engine when
/// it cannot start. The stream keeps the statement alive.
Result<ChunkStream> execute_streaming(Statement& statement);

/// Runs `statement` to its end first, on all the engine's threads, then hands out the result's
/// chunks one by one: for results read whole, where streaming would hold back the engine's
/// parallel work. The engine's error when the run fails.
Result<ChunkStream> execute_whole(Statement& statement);

/// `execute_whole` with the scan split into vector-sized parts instead of row groups, so that
/// per-row work (JSON reads) spreads over all the engine's threads on a table of few row groups;
/// `conn`'s usual split is restored before returning.
Result<ChunkStream> execute_whole_spread(Connection& conn, Statement& statement);

/// Hands every chunk left in `stream` to `visit(chunk, columns)`, `columns` its column views in
/// order; the engine's error when fetching fails (the chunks before it were visited).
template <class Visit> Result<void> for_each_chunk(ChunkStream& stream, Visit visit) {
    std::vector<const ColumnView*> columns;
    for (;;) {
        auto chunk = stream.next();
        if (!chunk) return std::unexpected(std::move(chunk.error()));
        if (!*chunk) return {};
        columns.clear();
        for (std::size_t c = 0; c < (*chunk)->column_count(); ++c)
            columns.push_back(*(*chunk)->column(c));
        visit(**chunk, columns);
    }
}

} // namespace db
