// POST /models/insect-index -> {"freed":3,"ok":true,"shards":2}
// GET /models/insect-index -> {"error":null,"gateArmed":true,"gateLoaded":false,"gatedCount":3,
//   "installing":false,"phase":null,"present":false,"received":0,"sizeBytes":n,"total":0}
#include "desktop/models/insect_index_routes.hpp"

#include "core/bioclip/engine.hpp"
#include "desktop/models/addon_download.hpp"
#include "desktop/models/download_failure.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/models/insect_catchup.hpp"
#include "desktop/models/insect_index.hpp"
#include "desktop/server/http_error.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

std::string insect_json(const nlohmann::json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

Result<Response> handle_insect_index_install(ServerState& state, const Request&) {
    auto installed = install_insect_index(state);
    if (installed)
        return Response::json(200, insect_json({{"freed", installed->freed},
                                                {"ok", true},
                                                {"shards", installed->shards}}));
    const InsectInstallError& error = installed.error();
    switch (error.kind) {
    case InsectInstallError::Kind::BioclipNotLoaded:
        return Response::json(409, insect_json({{"error", "bioclip_not_loaded"}}));
    case InsectInstallError::Kind::Download:
        return download_failed_answer("the insect index download failed", error.cause);
    case InsectInstallError::Kind::Reload:
        // The index library's text names files: the log keeps it, the page a sentence.
        return failed_answer("the insect index could not be loaded", error.cause.message);
    case InsectInstallError::Kind::FragmentNotVisible:
        break;
    }
    return Response::json(500, insect_json({{"error", "fragment_not_visible"},
                                            {"indexDir", error.index_dir.string()},
                                            {"installedTo", error.installed_to.string()}}));
}

Result<Response> handle_insect_index_status(ServerState& state, const Request&) {
    AppState* app = state.app();
    const auto engine = app ? app->encoder.get() : nullptr;
    std::uint64_t gated = 0;
    if (app) {
        const float floor =
            app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
        auto reader = app->db.read_pool.lock();
        gated = count_insect_gated(reader.conn(), floor);
    }
    const AddonDownload download = addon_download("index-insect");
    const auto optional_text = [](const std::optional<std::string>& t) {
        return t ? nlohmann::json(*t) : nlohmann::json();
    };
    nlohmann::json answer{
        {"error", optional_text(download.error)},
        {"gateArmed", engine && engine->insect_gate_armed()},
        {"gateLoaded", engine && engine->has_insect_gate()},
        {"gatedCount", gated},
        {"installing", download.installing},
        {"phase", optional_text(download.phase)},
        {"present", engine ? nlohmann::json(engine->insect_index_present()) : nlohmann::json()},
        {"received", download.received},
        {"sizeBytes", builtin_size("index-insect")},
        {"total", download.total}};
    return Response::json(200, insect_json(answer));
}

} // namespace server
