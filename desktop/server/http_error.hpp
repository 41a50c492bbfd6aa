// The one mapping from a failure (Errc) to an HTTP status and JSON body, and the frame's own
// refusals (not implemented, body too large).
#pragma once

#include "desktop/server/request.hpp"

namespace server {

/// The status for a failure kind (invalid_argument -> 400, not_found -> 404, ... internal -> 500).
int http_status(Errc code);

/// The snake_case code written as "error" for a failure kind ("invalid_argument", "not_found").
std::string_view error_code(Errc code);

/// {"error": <code>, "message": <text>} with the status of `error.code`; a database failure's
/// text is logged on stderr and left out of the answer. Never fails.
Response error_response(const Error& error);

/// 500 {"error": `failed`}, a sentence of the route's own; `detail` (a library's or the
/// database's text, which names statements and paths) goes to stderr only.
Response failed_answer(std::string_view failed, std::string_view detail);

/// 501 {"error":"not_implemented"}: the answer of a route whose subsystem is not built yet.
Response not_implemented_response();

/// 413 {"error":"payload_too_large"}: a body past its route's limit. Never fails.
Response too_large_response();

/// The route handler of every path whose subsystem is not built yet; always the 501 answer.
Result<Response> not_implemented(ServerState& state, const Request& request);

} // namespace server
