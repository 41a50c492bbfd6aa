// GET and POST "/geo/relief/prefs". Request (POST): a JSON object, e.g. {"engine": "relief",
// "depth": 1.5}. Answer: {"depth": 1.5, "detail": "full", "engine": "relief", "lut": "wrenlo",
// "shadows": true}, or 400 {"error": "depth : un nombre"}. The checks, writes and read-back run
// under the writer lock, so no other change interleaves.
#include "desktop/terrain/relief_prefs_routes.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {

terrain::prefs::Prefs read_relief_prefs(ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    auto writer = app->db.writer.lock();
    return terrain::prefs::read(writer.conn());
}

Result<Response> get_relief_prefs(ServerState& state, const Request&) {
    return Response::json(200, read_relief_prefs(state).to_json().dump());
}

Result<Response> post_relief_prefs(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    AppState* app = state.app();
    if (app == nullptr) return Response::json(500, R"({"error":"no database"})");
    auto stored = [&] {
        auto writer = app->db.writer.lock();
        return terrain::prefs::apply(writer.conn(), *body);
    }();
    if (!stored) return Response::json(400, nlohmann::json{{"error", stored.error()}}.dump());
    return Response::json(200, stored->to_json().dump());
}

} // namespace server
