// What the ingest of a photo takes from its phone observation: the phone's boxes in place of
// the detector's, and its position and capture time in place of the file's.
#pragma once

#include "desktop/ingest/frame_preset.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {
class ServerState;

/// The ingest's preset, filled from the phone's observation.
using ObservationPreset = FramePreset;

/// The preset of the photo's latest live observation; nothing for a photo outside the phone
/// link's set of observed photos (no query then), without a row or with an unreadable payload.
/// The ingest's `frame_preset` source once the phone link's state has loaded.
std::optional<ObservationPreset> observation_preset(const ServerState& state,
                                                    std::string_view lr_id);

/// How many times `observation_preset` has queried the database (for tests).
std::uint64_t preset_queries();

} // namespace server
