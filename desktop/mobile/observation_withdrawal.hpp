// A phone takes an observation back: DELETE "/v1/mobile/observations/{id}" → 200 the withdrawn
// document (state "deleted", file "deleted" / "kept_modified" / "absent"); 404
// "observation_not_found" for an id that is not a UUID or is another device's; 500
// "delete_failed" / "internal". The photo it brought leaves the library; the kept file goes
// only while it is still byte for byte what the phone sent. The record stays as a tombstone.
#pragma once

#include "desktop/server/request.hpp"

#include <expected>
#include <string>
#include <string_view>

namespace server {

/// Withdraws the observation for `device_id` (a tombstone when none was received yet); a
/// repeated withdrawal changes nothing. The failing step's text otherwise.
std::expected<void, std::string> withdraw(const ServerState& state, std::string_view id,
                                          std::string_view device_id);

Result<Response> delete_observation(ServerState& state, const Request& request);

} // namespace server
