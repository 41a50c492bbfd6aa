// GET /health -> 200 {"appPath": text|null, "bioclipReady": bool, ..., "status": "ok",
// "version": "1.1.0", "webviewCrashes": {}} (29 keys in ascending order).
#include "desktop/server/health.hpp"

#include "core/database/index_repair.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

bool taxonomy_open(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    std::lock_guard lock(app->taxonomy_mutex);
    return app->taxonomy.has_value();
}

} // namespace

nlohmann::json handle_health(const ServerState& state) {
    const ServerOptions& options = state.options();
    // nlohmann::json keeps object keys sorted, which is the order the page expects.
    nlohmann::json health = {
        {"status", "ok"},
        {"version", options.version},
        {"buildCommit", options.build_commit},
        {"edition", "direct"},
        {"channel", options.channel},
        {"platform", "linux"},
        {"appPath", options.app_path ? nlohmann::json(*options.app_path) : nlohmann::json()},
        // The models report here once they load.
        {"modelReady", false},
        {"bioclipReady", false},
        {"detectorLoadError", nullptr},
        {"detectorEp", nullptr},
        {"detectorGpuDisabled", false},
        {"detectorRuntime", nlohmann::json::object()},
        {"detector", nullptr},
        {"speciesId", nullptr},
        {"rtdetrVersion", nullptr},
        {"bioclipVersion", nullptr},
        {"fpGateLoaded", false},
        {"fpGateRejected", 0},
        {"plantGateLoaded", false},
        {"plantGateRejected", 0},
        {"modelsReloading", false},
        {"gpuAccelDegraded", state.app() != nullptr && state.app()->gpu_accel_degraded.load()},
        {"gpuAdapter", nullptr},
        {"taxonomyReady", taxonomy_open(state)},
        {"rangeMapsReady", false},
        {"geoRefused", nullptr},
        {"dbFatal", db::DB_FATAL.load()},
        {"webviewCrashes", nlohmann::json::object()},
    };
    return health;
}

Result<Response> get_health(ServerState& state, const Request&) {
    return Response::json(
        200, handle_health(state).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
