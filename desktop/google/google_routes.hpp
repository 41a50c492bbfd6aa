// The routes that connect Wrenlo to a Google account, disconnect it and report it.
//
// GET  /google/status     -> 200 {"ok": true, "connected": bool}
// POST /google/connect    -> 200 {"ok": true, "connected": true} | {"ok": false, "error": text}
// POST /google/disconnect -> 200 {"ok": true}
// Status and connect answer {"ok": false, "error": "google_import_disabled"} while imports from
// Google are off; connect answers "google_not_configured" before anything while Google's
// addresses or the client id are missing.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

class ServerState;

/// Reports the connection: from memory, else the setting "google_connected", else the
/// credential store (then written to the setting). Never fails.
Result<Response> handle_google_status(ServerState& state, const Request& request);

/// Runs a whole sign-in: opens the authorization page through a private launcher file, waits up
/// to 300 s for the browser's redirect, trades the code and keeps the tokens. A failure answers
/// its message and leaves an earlier connection as it was. Never fails.
Result<Response> handle_google_connect(ServerState& state, const Request& request);

/// Forgets the refresh token and the cached state, and writes "0" to the setting. Never fails.
Result<Response> handle_google_disconnect(ServerState& state, const Request& request);

/// POST "/source/google/reveal" {"lr_id"}: opens a picked photo ("gp:<item id>") in the Google
/// Photos web application: {"ok": true, "url"}, else {"ok": false, "error": "not_google"}.
Result<Response> handle_google_reveal(ServerState& state, const Request& request);

} // namespace server
