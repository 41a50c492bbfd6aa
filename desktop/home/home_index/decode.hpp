// The per-chunk decoders of the two home-index streams (photos and detections).
#pragma once

#include "core/common/result.hpp"
#include "core/db/chunk_stream.hpp"
#include "desktop/home/home_index/home_index.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace server::home_index {

/// Appends one row per chunk row to the photo part; fails on fewer than 23 columns or a GPS
/// column that is not boolean.
Result<void> consume_photos(PhotoPart& part, const db::Chunk& chunk);

/// Appends one row per chunk row whose photo id is found (by bisection) in `photo_ids`, sorted
/// ascending; fails on fewer than 27 columns or flag columns that are not boolean.
Result<void> consume_detections(DetPart& part, const db::Chunk& chunk,
                                const std::vector<std::int64_t>& photo_ids);

/// The ISO number of a stored text: from the first digit, the longest run of digits and full
/// stops, parsed; NaN when that fails or is not above 0.
double parse_iso(std::string_view text);

} // namespace server::home_index
