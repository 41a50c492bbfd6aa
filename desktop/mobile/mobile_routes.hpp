// The desktop page's routes of the phone link on the main server (all under "/mobile/", so
// behind the local API token).
//
// GET  /mobile/status → {addresses, available, bonjour, devices, enabled, error, port, running,
//      serverName, tls, tlsFingerprint}
// POST /mobile/settings {enabled} → the status after the listener followed the switch
// POST /mobile/pairing → {code:"XXXX-XXXX", expiresAt, payload:"wrenlo://pair?v=1&h=…",
//      qrSvg, ttlSecs:300}; 409 not_running while no listener runs
// GET  /mobile/devices → {devices:[{createdAt, id, lastIp, lastSeenAt, name, platform,
//      revokedAt}]}
// POST /mobile/devices/{id}/revoke → {ok:true}; 404 device_not_found
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

/// The status object. Never fails (an unreadable device list is empty).
nlohmann::json mobile_status_json(const ServerState& state);

/// The pairing link "wrenlo://pair?v=1&h=…&p=…&c=…&fp=…&id=…&n=…" with the form-encoded
/// hosts, code, installation id and server name.
std::string pairing_payload(std::string_view code, std::uint16_t port, std::string_view install_id,
                            std::string_view fingerprint);

/// The application/x-www-form-urlencoded form of `text`'s bytes (a blank becomes "+").
std::string form_encode(std::string_view text);

Result<Response> handle_mobile_status(ServerState& state, const Request& request);
Result<Response> handle_settings(ServerState& state, const Request& request);
Result<Response> handle_pairing(ServerState& state, const Request& request);
Result<Response> handle_devices(ServerState& state, const Request& request);
Result<Response> handle_revoke(ServerState& state, const Request& request);

} // namespace server
