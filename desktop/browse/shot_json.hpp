// The JSON object of one shot (a photo with its representative detection and its species), as
// the photo browser and the collection views list it.
#pragma once

#include "core/collections/shot_rows.hpp"
#include "desktop/detections/detection_rows.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>

namespace server {

/// The shot object with every member always present (absent values null). The lean form leaves
/// "candidates", "detectionId" and "state" null. When the shot's `thumb_version` is 0 both image
/// versions come from the files under `thumbs_dir`. The caller holds `numbers` locked for the
/// whole page. Never fails: an unparsable candidates text gives an empty array, a missing file
/// version 0, a non-finite number null.
nlohmann::json shot_json(const std::filesystem::path& thumbs_dir, const SpeciesNumbers& numbers,
                         const collections::ShotRow& shot, bool lean);

} // namespace server
