// The insect re-gating routes.
#include "desktop/models/regate_routes.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/models/regate.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace server {

// Both handlers work on the re-gating records held in AppState. The status handler keeps a pooled
// read connection for as long as status runs, and an exception becomes the body null with code
// 200.
Result<Response> handle_regate_status(ServerState& state, const Request&) {
    AppState* app = state.app();
    nlohmann::json answer = nullptr;
    if (app != nullptr) {
        try {
            db::ReadGuard conn = app->db.read_pool.lock();
            answer = status(state, *conn);
        } catch (const std::exception&) {
            // The banner simply stays hidden.
            answer = nullptr;
        }
    }
    return Response::json(200, answer.dump());
}

// The followed list is left alone, so status goes on reporting a run in progress.
Result<Response> handle_regate_dismiss(ServerState& state, const Request&) {
    if (AppState* app = state.app())
        app->regate_info.with([](RegateInfo& info) { info.unreadable_photos.clear(); });
    return Response::json(200, nlohmann::json{{"ok", true}}.dump());
}

} // namespace server
