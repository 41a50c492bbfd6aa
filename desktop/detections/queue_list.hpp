// The review queue's answer of the detection list: one column-wise document for the page, each
// photo's fields once, each distinct top candidate once, detections referring to both by
// position.
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "desktop/detections/detection_rows.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace server {

/// Reads every chunk of the queue statement's `stream` and writes the "queue1" document, keys
/// in ascending byte order. Fails with Errc::database and the text of the first row whose id,
/// image id, photo key or state is NULL, or the engine's text when fetching fails; with
/// Errc::internal when the columns are not those of the queue statement. The rows expected (the
/// stream's own count, else `expected_rows`) tell how many threads work the chunks.
Result<std::string> queue_text(db::ChunkStream& stream, const SpeciesNumbers& numbers,
                               std::optional<std::size_t> expected_rows = std::nullopt);

} // namespace server
