// The batch status routes.
#include "desktop/batch/batch_status.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Both routes answer 200 even when the state has no app, with a default batch or with a count of 0
// and an empty list. Otherwise each builds its answer under batch_mutex, so it shows one moment of
// the batch.
Result<Response> handle_get_batch(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return Response::json(200, batch_json(state, BatchState{}).dump());
    std::lock_guard lock(app->work.batch_mutex);
    return Response::json(200, batch_json(app->work, app->work.batch).dump());
}

Result<Response> handle_batch_processed_ids(ServerState& state, const Request&) {
    nlohmann::json ids = nlohmann::json::array();
    if (AppState* app = state.app()) {
        std::lock_guard lock(app->work.batch_mutex);
        for (const std::string& id : app->work.batch.processed_ids)
            ids.push_back(id);
    }
    // Taken first, because the next statement moves ids away.
    const std::size_t count = ids.size();
    return Response::json(200, nlohmann::json{{"count", count}, {"ids", std::move(ids)}}.dump());
}

} // namespace server
