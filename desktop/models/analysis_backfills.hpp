// The three catch-up passes over stored analyses: aesthetics scores from the stored thumbnails,
// the taxonomy of validated species, and the rescale of stored candidate confidences.
#pragma once

#include "core/inference/jpeg.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace server {

/// A thumbnail file decoded to RGBA; nothing when it cannot be read or decoded.
std::optional<inference::RgbaImage> decode_thumbnail_file(const std::filesystem::path& path);

/// The photo's plain thumbnail (under its file-safe id) decoded to RGBA; nothing when the file
/// cannot be read or decoded.
std::optional<inference::RgbaImage> decode_plain_thumbnail(const std::filesystem::path& thumbs_dir,
                                                           std::string_view lr_id);

/// Scores, from the thumbnails, the detections whose aesthetics score is NULL or 0: photos with
/// at least one detection scored, and detections scored. Photos without a readable thumbnail
/// are skipped; a failed photo query gives 0 and 0. Blocking; takes the writer per photo.
BackfillCounts run_aesthetics_backfill(const ServerState& state);

/// Stores the taxonomy JSON of the validated species of validated or overridden detections whose
/// stored taxonomy lacks the species rank, all in one statement; the number updated. Nothing
/// when no taxonomy is open or the write failed (none is then updated). Species the taxonomy does
/// not know keep their value. Blocking.
std::optional<std::uint64_t> run_validated_taxonomy_backfill(const ServerState& state);

/// One slice of the confidence rescale: up to `limit` detections with candidates and an id above
/// `after_id`, rewritten at softmax temperature 0.5 with one "detections_changed" journal row
/// per photo, all in one transaction. Returns the last id of the slice, or nothing when the
/// rescale is done (the setting "species_softmax_temperature" is then "0.5"). A failed query or
/// statement rolls the slice back and fails, leaving the setting as it was.
Result<std::optional<std::int64_t>> rescale_stored_confidences_slice(const ServerState& state,
                                                                     std::int64_t after_id,
                                                                     std::uint64_t limit);

} // namespace server
