// What the ingest of a photo takes from its phone observation: the phone's boxes in place of
// the detector's, and its position and capture time in place of the file's.
#pragma once

#include "core/inference/detector.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {
class ServerState;

struct ObservationPreset {
    std::optional<double> lat; ///< both or neither
    std::optional<double> lon;
    std::vector<inference::Detection> boxes; ///< one per zone, in zone order
    std::optional<std::string> captured_at;
};

/// The preset of the photo's latest live observation; nothing for a photo outside the phone
/// link's set of observed photos (no query then), without a row or with an unreadable payload.
std::optional<ObservationPreset> observation_preset(const ServerState& state,
                                                    std::string_view lr_id);

/// How many times `observation_preset` has queried the database (for tests).
std::uint64_t preset_queries();

} // namespace server
