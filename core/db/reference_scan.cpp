// Chunk-by-chunk reading of a whole result over DuckDB's C interface.
#include "core/db/reference_scan.hpp"

#include "core/db/duckdb_handles.hpp"

#include <duckdb.h>

#include <bit>
#include <cstring>

namespace db {
namespace {

// Runs one prepared statement and walks its result chunk by chunk and, within a chunk, column by
// column, folding the cells into a single ScanCount. The two owners free DuckDB's result and
// chunks on every way out, including the error return. scan_vector picks the cell's C++ type from
// the column type, bits_of turns the cell into 64 bits and fold mixes them into the checksum.
struct ResultOwner {
    duckdb_result res{};
    ~ResultOwner() { duckdb_destroy_result(&res); }
};

struct ChunkOwner {
    duckdb_data_chunk chunk = nullptr;
    ~ChunkOwner() {
        if (chunk) duckdb_destroy_data_chunk(&chunk);
    }
};

// The multiplication makes the outcome depend on the order of the values, so checksums compare
// only between scans that read the same cells in the same order.
std::uint64_t fold(std::uint64_t sum, std::uint64_t value) {
    return (sum ^ value) * 0x100000001b3ULL;
}

// Reads row `row` of a flat array of T. Negative integers are sign-extended, so a TINYINT of -1
// gives 64 set bits; a float contributes its 32-bit pattern, not its rounded number.
template <class T>
std::uint64_t bits_of(const void* data, idx_t row) {
    T value;
    std::memcpy(&value, static_cast<const char*>(data) + row * sizeof(T), sizeof(T));
    if constexpr (std::is_same_v<T, float>) return std::bit_cast<std::uint32_t>(value);
    else if constexpr (std::is_same_v<T, double>) return std::bit_cast<std::uint64_t>(value);
    else return static_cast<std::uint64_t>(value);
}

void scan_vector(duckdb_vector vector, duckdb_type type, idx_t size, ScanCount& count) {
    void* data = duckdb_vector_get_data(vector);
    std::uint64_t* validity = duckdb_vector_get_validity(vector);
    for (idx_t row = 0; row < size; ++row) {
        // DuckDB gives a null validity mask when the vector has no NULLs, so every row then counts
        // as valid. NULL cells touch neither the counts nor the checksum.
        if (validity && !duckdb_validity_row_is_valid(validity, row)) continue;
        ++count.values;
        std::uint64_t value = 0;
        switch (type) {
        case DUCKDB_TYPE_BOOLEAN: value = bits_of<bool>(data, row); break;
        case DUCKDB_TYPE_TINYINT: value = bits_of<std::int8_t>(data, row); break;
        case DUCKDB_TYPE_SMALLINT: value = bits_of<std::int16_t>(data, row); break;
        case DUCKDB_TYPE_INTEGER: value = bits_of<std::int32_t>(data, row); break;
        case DUCKDB_TYPE_BIGINT:
        case DUCKDB_TYPE_TIMESTAMP: value = bits_of<std::int64_t>(data, row); break;
        case DUCKDB_TYPE_FLOAT: value = bits_of<float>(data, row); break;
        case DUCKDB_TYPE_DOUBLE: value = bits_of<double>(data, row); break;
        case DUCKDB_TYPE_VARCHAR:
        case DUCKDB_TYPE_BLOB: {
            auto* strings = static_cast<duckdb_string_t*>(data);
            std::uint32_t length = duckdb_string_t_length(strings[row]);
            // The address of the array element is passed, not of a copy, because short strings are
            // stored inside the struct itself and the pointer would dangle with the copy.
            const char* text = duckdb_string_t_data(&strings[row]);
            count.text_bytes += length;
            // Only the last byte and the length enter the checksum: "abc" gives 99 + 3 = 102. The
            // length test keeps an empty string from indexing before its start.
            value = length ? static_cast<unsigned char>(text[length - 1]) + length : 0;
            break;
        }
        // Other column types are counted as values, but their data is not read; the row's position
        // within the chunk stands in.
        default: value = row; break;
        }
        count.checksum = fold(count.checksum, value);
    }
}

} // namespace

Result<ScanCount> scan_all_values(Connection& conn, std::string_view sql,
                                  const std::vector<Param>& params) {
    auto prepared = conn.prepare(sql);
    if (!prepared) return std::unexpected(prepared.error());
    if (auto bound = prepared->bind_all(params); !bound) return std::unexpected(bound.error());
    ResultOwner result;
    if (duckdb_execute_prepared(prepared->handle()->stmt, &result.res) == DuckDBError) {
        // The message belongs to the result, so the error is built before ResultOwner frees it on
        // return.
        const char* message = duckdb_result_error(&result.res);
        return fail(Errc::database, message ? message : "query failed");
    }
    ScanCount count;
    const idx_t columns = duckdb_column_count(&result.res);
    std::vector<duckdb_type> types(columns);
    for (idx_t c = 0; c < columns; ++c) types[c] = duckdb_column_type(&result.res, c);
    for (;;) {
        // Scoped to one turn of the loop, so each chunk is freed before the next is fetched and no
        // vector pointer may be kept across turns.
        ChunkOwner chunk{duckdb_fetch_chunk(result.res)};
        if (!chunk.chunk) break;
        const idx_t size = duckdb_data_chunk_get_size(chunk.chunk);
        if (size == 0) break;
        count.rows += size;
        for (idx_t c = 0; c < columns; ++c)
            scan_vector(duckdb_data_chunk_get_vector(chunk.chunk, c), types[c], size, count);
    }
    return count;
}

} // namespace db
