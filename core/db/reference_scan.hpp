// A reference reader for measurements: runs one statement and reads every value of every result
// chunk straight from DuckDB's vectors, with nothing built from the values.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace db {

/// What a scan read.
struct ScanCount {
    std::uint64_t rows = 0;
    std::uint64_t values = 0;     ///< non-NULL cells
    std::uint64_t text_bytes = 0; ///< bytes of text and blob cells
    std::uint64_t checksum = 0;   ///< folds every value read, so that no read is optimised away
};

/// Prepares `sql`, binds `params` in order, runs it and reads every cell of every chunk. Fails
/// with the database error of the preparation, a bind or the run.
Result<ScanCount> scan_all_values(Connection& conn, std::string_view sql,
                                  const std::vector<Param>& params);

} // namespace db
