// Identifying every box of one photo again from its stored thumbnail.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace server {

class ServerState;

/// Identifies the boxes of photo `image_id` (`lr_id`) on the decoded thumbnail `rgba` with the
/// full identification, then writes the new candidates, the photo vote and the insect flags in
/// one transaction, refreshes the conservation status and records one "analysis_done". Nothing
/// is written when the engine is missing ("BioCLIP not ready"), an identification fails or any
/// statement of the transaction fails. Returns the number of boxes identified or declined.
Result<std::size_t> refine_photo_boxes(const ServerState& state, std::int64_t image_id,
                                       const std::string& lr_id, const std::string& jpeg);

/// POST "/refine": `refine_photo_boxes` for the photo of the body's `lr_id`.
Result<Response> handle_refine(ServerState& state, const Request& request);

} // namespace server
