// GET /models/status -> {"downloadBytes":0,"insectIndex":{"id":..,"present":..,"size":..}|null,
//   "missingCount":0,"missingCritical":false,"ready":true,"resources":[{"id","installAs",
//   "modelVersion","need":"absent"|"outdated"|null,"optional","present","size"}],"updateAvailable":false,
//   "updateBytes":0,"updateCount":0,"updateIds":[],"service":"none"|"configured","modelFolders":[..]}
// "missingCount", "missingCritical" and "ready" count only the files identification needs.
#include "desktop/models/models_status.hpp"

#include "core/config/config.hpp"
#include "core/download/installed.hpp"
#include "core/net/http_client.hpp"
#include "core/platform/folders.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/models/models_download.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>
#include <optional>

namespace server {

std::string folder_as_typed(const std::filesystem::path& folder,
                            const std::filesystem::path& home) {
    const auto plain = folder.lexically_normal();
    const auto rel = plain.lexically_relative(home.lexically_normal());
    // A folder under the home is what the user would type: "~/Pictures/...".
    if (!home.empty() && !rel.empty() && *rel.begin() != "..") {
        if (rel == ".") return "~";
        return "~/" + rel.generic_string();
    }
    return plain.generic_string();
}

// A malformed address is still one the user named: its download fails with its own reason.
const char* service_state() {
    const auto root = net::resource_service_root();
    return !root && root.error().code == Errc::unavailable ? "none" : "configured";
}

std::vector<std::string> model_folders_as_typed() {
    std::vector<std::string> out;
    const auto home = platform::home_dir();
    std::vector<std::filesystem::path> folders{config::models_cache_dir()};
    for (auto& dir : extra_search_dirs())
        folders.push_back(std::move(dir));
    for (const auto& folder : folders) {
        auto typed = folder_as_typed(folder, home);
        while (typed.size() > 1 && typed.ends_with('/'))
            typed.pop_back();
        if (std::ranges::find(out, typed) == out.end()) out.push_back(std::move(typed));
    }
    return out;
}

bool files_appeared(const ModelFileStamps& now) {
    static std::mutex mutex;
    static std::optional<ModelFileStamps> last;
    std::lock_guard lock(mutex);
    const bool appeared = last && std::ranges::any_of(now, [&](const auto& entry) {
        const auto before = last->find(entry.first);
        return before == last->end() || before->second != entry.second;
    });
    last = now;
    return appeared;
}

namespace {

/// Where each required file is, by id: the first folder that holds it, whatever the installed
/// record says (a file placed by hand has none).
ModelFileStamps required_file_stamps(const std::vector<download::ResourceSpec>& required,
                                     const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> folders{folder};
    for (auto& dir : extra_search_dirs()) folders.push_back(std::move(dir));
    ModelFileStamps out;
    for (const auto& spec : required)
        for (const auto& dir : folders)
            if (auto stamp = file_stamp(dir / spec.install_as)) {
                out.emplace(spec.id, *stamp);
                break;
            }
    return out;
}

/// Species identification runs without these: the insect index and the gates only narrow or
/// hold back what it names.
bool optional_for_identification(const download::ResourceSpec& spec) {
    return spec.id == "index-insect" || spec.role == download::Role::Gate ||
           spec.role == download::Role::GateFp;
}

} // namespace

Result<Response> handle_models_status(ServerState& state, const Request&) {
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
            {"optional", optional_for_identification(spec)},
            {"present", need == nullptr},
            {"size", spec.size}});
    }
    // Files placed in a folder by hand, or replaced, are loaded as downloaded ones are.
    if (files_appeared(required_file_stamps(required, folder))) wake_model_loaders(state);

    // The optional files are fetched with the rest, but their absence holds nothing back.
    const auto critical = std::ranges::count_if(
        absent, [](const auto& spec) { return !optional_for_identification(spec); });

    nlohmann::json update_ids = nlohmann::json::array();
    for (const auto& spec : outdated)
        update_ids.push_back(spec.id);
    nlohmann::json answer{{"downloadBytes", download::total_size(absent)},
                          {"insectIndex", optional_insect_index(manifest)},
                          {"missingCount", critical},
                          {"missingCritical", critical > 0},
                          {"ready", critical == 0},
                          {"resources", std::move(resources)},
                          {"updateAvailable", !outdated.empty()},
                          {"updateBytes", download::total_size(outdated)},
                          {"updateCount", outdated.size()},
                          {"updateIds", std::move(update_ids)},
                          // Without an address nothing can be downloaded: the page offers to
                          // go on without models instead of a download that must fail.
                          {"service", service_state()},
                          {"modelFolders", model_folders_as_typed()}};
    return Response::json(200, answer.dump());
}

} // namespace server
