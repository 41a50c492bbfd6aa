// GET /models/status -> {"downloadBytes":0,"insectIndex":{"id":..,"present":..,"size":..}|null,
//   "missingCount":0,"missingCritical":false,"ready":true,"resources":[{"id","installAs",
//   "modelVersion","need":"absent"|"outdated"|null,"present","size"}],"updateAvailable":false,
//   "updateBytes":0,"updateCount":0,"updateIds":[]}
#include "desktop/models/models_status.hpp"

#include "core/config/config.hpp"
#include "core/download/installed.hpp"
#include "desktop/models/manifest_fetch.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> handle_models_status(ServerState&, const Request&) {
    const auto manifest = status_manifest();
    const auto required = manifest.required(false, true, false);
    const auto folder = config::models_cache_dir();
    const auto needs = download::needs_in(required, folder, extra_search_dirs());
    const auto absent = download::specs_of(needs, download::NeedKind::Absent);
    const auto outdated = download::specs_of(needs, download::NeedKind::Outdated);

    nlohmann::json resources = nlohmann::json::array();
    for (const auto& spec : required) {
        const download::Need* need = nullptr;
        for (const auto& n : needs)
            if (n.spec.id == spec.id) {
                need = &n;
                break;
            }
        resources.push_back(nlohmann::json{
            {"id", spec.id},
            {"installAs", spec.install_as},
            {"modelVersion", spec.model_version},
            {"need", need ? nlohmann::json(download::json_name(need->kind)) : nlohmann::json()},
            {"present", need == nullptr},
            {"size", spec.size}});
    }
    nlohmann::json update_ids = nlohmann::json::array();
    for (const auto& spec : outdated)
        update_ids.push_back(spec.id);
    nlohmann::json answer{{"downloadBytes", download::total_size(absent)},
                          {"insectIndex", optional_insect_index(manifest)},
                          {"missingCount", absent.size()},
                          {"missingCritical", !absent.empty()},
                          {"ready", absent.empty()},
                          {"resources", std::move(resources)},
                          {"updateAvailable", !outdated.empty()},
                          {"updateBytes", download::total_size(outdated)},
                          {"updateCount", outdated.size()},
                          {"updateIds", std::move(update_ids)}};
    return Response::json(200, answer.dump());
}

} // namespace server
