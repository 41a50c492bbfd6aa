// What the ingest of a photo may take in place of its file's: boxes, position and capture time
// decided elsewhere. The phone link, above the ingest, registers where they come from.
#pragma once

#include "core/inference/detector.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// What a preset decides for the photo; what it leaves empty comes from the file and the detector.
struct FramePreset {
    std::optional<double> lat; ///< both or neither
    std::optional<double> lon;
    std::vector<inference::Detection> boxes; ///< one per zone, in zone order
    std::optional<std::string> captured_at;
};

/// The preset of one photo, or nothing.
using FramePresetSource = std::optional<FramePreset> (*)(const ServerState& state,
                                                         std::string_view lr_id);

/// Makes `source` the one the ingest asks (the phone link does when its state loads); a later
/// call replaces it.
void set_frame_preset_source(FramePresetSource source);

/// The registered source's preset of the photo; nothing while no source is registered.
std::optional<FramePreset> frame_preset(const ServerState& state, std::string_view lr_id);

} // namespace server
