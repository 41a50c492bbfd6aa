// The full and compact forms of the detection list written as text straight from the list
// statement's result chunks: no document per row, the rows written into the answer's buffer.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "desktop/detections/detection_rows.hpp"

#include <string>
#include <vector>

namespace server {

/// What was written of a page: the count of rows, and the rows left out.
struct RowsText {
    std::size_t count = 0;
    /// One text per row left out because a required column was NULL, in row order.
    std::vector<std::string> row_errors;
};

/// Reads every chunk of the full statement's `stream` and appends each row's document to `out`,
/// joined by commas (the bytes a JSON library's compact dump of the row document writes), the
/// light variant with `light`. When the stream knows its row count, `out` grows once, by an
/// estimate taken from the first chunk; a result of many chunks has its chunks written on a few
/// threads at once and joined in order. Fails with Errc::database and the engine's text when
/// fetching fails, and with Errc::internal when the result's columns are not those of the full
/// statement.
Result<RowsText> detection_rows_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                                     bool light, std::string& out);

} // namespace server
