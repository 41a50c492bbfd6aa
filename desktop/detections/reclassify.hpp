// Classifying again the boxes of one photo that still have no species candidates, with a
// detector-confidence floor chosen by the user.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace server {

class ServerState;

/// The thumbnail a re-classification reads: the stored path when there is one, else the
/// default thumbnail path of the photo's file-safe id.
std::filesystem::path reclassify_thumb_path(const std::filesystem::path& thumbs_dir,
                                            std::string_view lr_id,
                                            const std::optional<std::string>& stored);

/// POST "/detections/reclassify": {"ok":false,"reason":"bioclip_unavailable"} while species
/// identification is off or no engine is loaded; else classifies the photo's unclassified,
/// non-manual boxes whose detector confidence reaches `min_conf` (clamped into [0, 1]) and
/// answers {"ok":true} whatever the pass did.
Result<Response> handle_reclassify(ServerState& state, const Request& request);

} // namespace server
