// Havrel reveal routes: the link is built by the partner API and handed to the desktop's opener
// as one argument, never through a shell.
#include "desktop/v1/havrel_reveal.hpp"

#include "desktop/page/desktop_services_of.hpp"
#include "desktop/page/open_external.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/open_in_app.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

std::optional<std::string> reveal_link_of(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    auto reader = app->db.read_pool.lock();
    return havrel_url_of(*reader, lr_id);
}

} // namespace

Result<Response> handle_havrel_reveal_url(ServerState& state, const Request& request) {
    const auto link = reveal_link_of(state, request.param("lr_id").value_or(""));
    const nlohmann::json answer = {{"url", link ? nlohmann::json(*link) : nlohmann::json()}};
    return Response::json(200, answer.dump());
}

Result<Response> handle_havrel_reveal(ServerState& state, const Request& request) {
    auto body = read_reveal_body(request);
    if (!body) return body.error().response();
    // The read connection is given back before the opener starts.
    const auto link = reveal_link_of(state, body->lr_id);
    if (!link) return Response::json(200, R"({"error":"not_known_to_havrel","ok":false})");
    const bool started = desktop_services(state)->open(*link).has_value();
    const nlohmann::json answer = {{"ok", started}, {"url", *link}};
    return Response::json(200, answer.dump());
}

} // namespace server
