// JSON answers of the taxonomy routes.
#include "desktop/taxonomy/taxonomy_answer.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {

// Turns taxonomy results into responses and guards access to the open taxonomy. The error and JSON
// helpers dump compactly with the replacing handler, because the default one throws on invalid
// UTF-8.
Response taxonomy_json(const nlohmann::json& body, int status) {
    return Response::json(status,
                          body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Response taxonomy_ordered_json(const nlohmann::ordered_json& body, int status) {
    return Response::json(
        status, body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

Response taxonomy_error(int status, std::string_view text) {
    return taxonomy_json(nlohmann::json{{"error", text}}, status);
}

Response with_open_taxonomy(const ServerState& state, Response not_loaded,
                            const std::function<Response(const taxonomy::TaxonomyDb&)>& answer) {
    AppState* app = state.app();
    if (app == nullptr) return not_loaded;
    // The lock comes before the test, so code that swaps the taxonomy under this mutex cannot
    // close it between the test and the answer.
    std::lock_guard lock(app->taxonomy_mutex);
    if (!app->taxonomy) return not_loaded;
    return answer(*app->taxonomy);
}

} // namespace server
