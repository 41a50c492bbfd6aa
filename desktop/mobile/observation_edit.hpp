// A phone's later edits of an observation's zones and its reading back, on the phone server:
//   PATCH "/v1/mobile/observations/{id}" {revision, zones: [{index, state, taxon, rank}]}
//     → 200 the observation document; 400 "bad_edit", 404 "observation_not_found",
//       500 "internal" / "apply_failed".
//   GET "/v1/mobile/observations/{id}" → 200 the document, else 404 "observation_not_found".
// An observation belongs to the device that sent it: another device's id reads as unknown.
#pragma once

#include "desktop/mobile/observation_records.hpp"
#include "desktop/server/request.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace server {

/// Re-decides the detections of the edited zones (in the order given) with the edited
/// observation's decisions, as decisions of `device_id`; a zone whose detection was last
/// decided on the desktop (or has none) is left alone. The failing step's text otherwise.
std::expected<void, std::string> apply_edit(const ServerState& state, std::string_view id,
                                            std::string_view device_id, const Observation& edited,
                                            std::span<const std::size_t> indices);

Result<Response> patch_observation(ServerState& state, const Request& request);
Result<Response> get_observation(ServerState& state, const Request& request);

} // namespace server
