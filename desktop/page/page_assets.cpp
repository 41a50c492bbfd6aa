// GET "/", "/app" -> 302 "/app/"; GET/HEAD "/app/{*path}" -> the file (Brotli bytes with
// "content-encoding: br" when accepted), or the page itself for paths it routes on its own;
// GET "/shell/port-init.js" -> "window.__WRENLO_PORT__ = <port>;".
#include "desktop/page/shell_routes.hpp"

#include "desktop/page/browser_shell_of.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/app_assets/asset_serving.hpp"
#include "desktop/server/compression.hpp"
#include "desktop/server/port.hpp"

namespace server {

namespace {

constexpr std::string_view internal_prefix = "/app";

// A page that can call file-writing commands runs under a policy that keeps other scripts out.
constexpr std::string_view content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: blob: https:; font-src 'self' data:; connect-src 'self' https:; worker-src 'self' "
    "blob:; object-src 'none'; base-uri 'none'; frame-ancestors 'self'";

} // namespace

Result<Response> get_page_root(ServerState&, const Request&) {
    Response res{302, {}, {}, nullptr};
    res.set_header("location", "/app/");
    return res;
}

Result<Response> get_page_asset(ServerState& state, const Request& request) {
    auto shell = browser_shell_of(state);
    if (!shell) return not_implemented(state, request);
    const auto accept = request.header("accept-encoding");
    const bool br = accept && accepts(*accept, Encoding::br);
    auto answer = app_assets::answer_asset(shell->assets(), request.target, internal_prefix, br);
    Response res{answer.status, {}, std::move(answer.body), nullptr};
    res.set_header("content-type", answer.content_type);
    if (answer.compressed) {
        res.set_header("content-encoding", "br");
        res.set_header("vary", "accept-encoding");
    }
    res.set_header("content-security-policy", std::string(content_security_policy));
    res.set_header("x-content-type-options", "nosniff");
    res.set_header("cache-control", "no-cache");
    return res;
}

Result<Response> get_port_init_script(ServerState& state, const Request&) {
    auto shell = browser_shell_of(state);
    const std::uint16_t port = shell ? shell->port() : server::port();
    Response res{200, {}, webview_init_script(port), nullptr};
    res.set_header("content-type", "text/javascript; charset=utf-8");
    res.set_header("cache-control", "no-cache");
    res.set_header("x-content-type-options", "nosniff");
    return res;
}

} // namespace server
