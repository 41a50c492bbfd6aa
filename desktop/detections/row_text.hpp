// The full and compact forms of the detection list written as text straight from the list
// statement's result chunks: no document per row, one buffer for the whole answer.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "desktop/detections/detection_rows.hpp"

#include <string>
#include <vector>

namespace server {

/// The row documents of a page, joined by commas, and the count of rows written.
struct RowsText {
    std::string items;
    std::size_t count = 0;
    /// One text per row left out because a required column was NULL, in row order.
    std::vector<std::string> row_errors;
};

/// Reads every chunk of the full statement's `stream` and writes each row's document (the same
/// bytes as `detection_document` followed by a dump), the light variant with `light`. Fails
/// with Errc::database and the engine's text when fetching fails, and with Errc::internal when
/// the result's columns are not those of the full statement.
Result<RowsText> detection_rows_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light);

} // namespace server
