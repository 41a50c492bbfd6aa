// The advanced focus verdict of each box of one photo, from the photo's decoded pixels, written
// to its detections; used by ingest, box edits and the add-on's backfill (in desktop/models).
#pragma once

#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <span>
#include <string_view>

namespace server {

/// Scores the photo's boxes at or above the detector floor that have no advanced focus score
/// (with `rescore`, also those without eye information) with the loaded focus engine, and writes
/// the five focus columns of each scored box in one transaction, then one "stage=focus_advanced"
/// performance line. `rgba` is 8-bit RGBA of `width` x `height`. Does nothing when the add-on is
/// off or no engine is loaded, when the photo has no row, or when nothing was scored. Failures
/// are silent and leave the columns NULL for the next pass: a failed query ends the call, a
/// failed write rolls the photo's whole write back. Takes the writer lock itself; never call it
/// while holding the writer.
void compute_advanced_focus_for_image_with(const ServerState& state, std::string_view lr_id,
                                           std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, bool rescore);

/// `compute_advanced_focus_for_image_with` without rescore.
inline void compute_advanced_focus_for_image(const ServerState& state, std::string_view lr_id,
                                             std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height) {
    compute_advanced_focus_for_image_with(state, lr_id, rgba, width, height, false);
}

} // namespace server
