// Keeps web pages other than the application's own away from the local API: Host and Origin
// checks before anything else runs, and the CORS layer for the page's own origins.
#pragma once

#include "desktop/server/router.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The Origin values of the application's own page: with a browser shell its page origin
/// "http://127.0.0.1:<port>", and in development mode only the front-end's development server
/// "http://localhost:1420" and "http://127.0.0.1:1420".
std::vector<std::string> page_origins(const ServerOptions& options);

/// Whether a Host value names this machine exactly: "[::1]", "localhost" or "127.0.0.1" (any
/// case, no blank), then nothing or ":" and a port of 1 to 5 digits up to 65535.
bool loopback_host(std::string_view host);

/// Whether a request with these headers may go on: exactly one Host, naming a loopback host,
/// and at most one Origin, one of `origins`. A missing Host, a repeated Host or Origin, or one
/// with control or non-ASCII bytes is refused.
bool appel_admis(const Headers& headers, const std::vector<std::string>& origins);

/// The browser guard layer: refused requests get 403 "forbidden" and one line on standard
/// error, and reach no inner layer.
Layer garde_navigateur(std::vector<std::string> origins);

/// The CORS layer: answers preflights for the page origins and marks other answers.
Layer cors(std::vector<std::string> origins);

/// The edition route filter: this edition serves every path.
Layer mas_route_filter();

/// Whether the store edition serves `path`.
bool mas_route_allowed(std::string_view path);

} // namespace server
