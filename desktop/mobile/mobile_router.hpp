// The phone server's routes: its router with the device guard and the request log, the pairing
// redemption and the phone's own unpairing.
//
// POST /v1/mobile/pair {code, deviceName?, platform?} → 201 {apiVersion:"1", deviceId,
//   installId, serverName, token}; 400 bad_request without Content-Type, 403 pairing_closed,
//   401 code_invalid / code_expired ("pairing code refused"), 500 internal.
// POST /v1/mobile/unpair → 204 (the token stops working); 500 internal when the revocation
//   cannot be written.
#pragma once

#include "desktop/server/router.hpp"

namespace server {

/// The only phone path that needs no device token.
inline constexpr std::string_view PAIR_PATH = "/v1/mobile/pair";

/// A pairing body is well under 1 KB.
inline constexpr std::size_t PAIR_BODY_LIMIT = 4096;

/// The device guard's head check, from memory only: 403 "browser_refused" for any request with
/// an Origin; the pairing path passes while a code is open (403 "pairing_closed" otherwise, so
/// that nobody can make the phone listener read bodies while nobody pairs); otherwise a usable "Bearer" token whose hash is a
/// live device's is needed (401 "token_missing" / "token_invalid").
Layer device_head_guard(ServerState state);

/// The device guard behind the head check: the token's device is read from the database (401
/// "token_invalid" when it is no longer live), touched, marked present and attached.
Layer device_guard(ServerState state);

/// The phone router: the routes of the phone link, the not-found fallback, the guards (the head
/// check decided before the body is read), and the request log outermost, with `state` attached.
Router mobile_router(ServerState state);

/// POST "/v1/mobile/pair".
Result<Response> pair(ServerState& state, const Request& request);

/// POST "/v1/mobile/unpair".
Result<Response> unpair(ServerState& state, const Request& request);

} // namespace server
