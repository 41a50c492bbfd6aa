// Remote manifest, its completion and cache, and the model file locations.
#include "desktop/models/manifest_fetch.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "core/download/installed.hpp"
#include "core/net/http_client.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace server {
namespace {

constexpr auto CACHE_AGE = std::chrono::seconds(600);

struct Cache {
    std::mutex mutex;
    std::optional<std::pair<std::chrono::steady_clock::time_point, download::ModelManifest>> entry;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

std::optional<download::ModelManifest> remote_manifest(std::chrono::milliseconds timeout) {
    auto root = net::resource_service_root();
    if (!root) return std::nullopt;
    auto client = net::HttpClient::create(std::chrono::ceil<std::chrono::seconds>(timeout));
    if (!client) return std::nullopt;
    net::Request request;
    request.url = *root + "manifest.json";
    request.timeout = timeout;
    auto answer = client->send(request);
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    auto parsed = download::ModelManifest::parse(answer->body);
    if (!parsed) return std::nullopt;
    return backfill_missing_roles(std::move(parsed->resources));
}

} // namespace

download::ModelManifest fetch_manifest(std::chrono::milliseconds timeout) {
    auto manifest = remote_manifest(timeout).value_or(download::ModelManifest::embedded());
    std::lock_guard lock(cache().mutex);
    cache().entry.emplace(std::chrono::steady_clock::now(), manifest);
    return manifest;
}

download::ModelManifest status_manifest() {
    {
        std::lock_guard lock(cache().mutex);
        if (cache().entry && std::chrono::steady_clock::now() - cache().entry->first <= CACHE_AGE)
            return cache().entry->second;
    }
    return fetch_manifest();
}

void clear_manifest_cache() {
    std::lock_guard lock(cache().mutex);
    cache().entry.reset();
}

download::ModelManifest backfill_missing_roles(std::vector<download::ResourceSpec> remote) {
    using download::Role;
    const auto embedded = download::ModelManifest::embedded();
    std::string detector_version;
    for (const auto& spec : embedded.resources)
        if (spec.role == Role::Detector) {
            detector_version = spec.model_version;
            break;
        }

    const auto before = remote.size();
    std::erase_if(remote, [&](const download::ResourceSpec& spec) {
        return spec.role == Role::Detector && spec.model_version != detector_version;
    });
    if (const auto dropped = before - remote.size(); dropped > 0) {
        applog::durable(fmt::format("[models] manifeste distant : detecteur d'une autre version "
                                    "que {} ignore ({} ressource(s))",
                                    detector_version, dropped));
        // The detector then comes entirely from the built-in manifest.
        std::erase_if(remote, [](const auto& spec) { return spec.role == Role::Detector; });
    }

    constexpr Role ORDER[] = {Role::Index,  Role::Detector, Role::Encoder,     Role::Gate,
                              Role::GateFp, Role::Breed,    Role::EyeDetector, Role::FocusMask};
    for (Role role : ORDER) {
        const bool present = std::any_of(remote.begin(), remote.end(),
                                         [&](const auto& spec) { return spec.role == role; });
        if (present) continue;
        std::size_t added = 0;
        for (const auto& spec : embedded.resources)
            if (spec.role == role) {
                remote.push_back(spec);
                ++added;
            }
        if (added > 0)
            applog::durable(fmt::format("[models] manifeste distant sans role {} — complete par "
                                        "l'embarque ({} ressource(s))",
                                        download::display_name(role), added));
    }
    return download::ModelManifest{std::move(remote)};
}

std::vector<std::string> candidate_filenames(download::Role role) {
    std::vector<std::string> names;
    for (const auto& spec : download::ModelManifest::embedded().required(false, true, false))
        if (spec.role == role) names.push_back(spec.install_as);
    for (auto name : download::role_file_names(role))
        if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    return names;
}

std::optional<std::filesystem::path> dev_model_dir() {
#ifdef WRENLO_DEV_MODEL_DIR
    // Only development builds look in the source tree: a released program loads no model file
    // from a path outside its own folders.
    if (config::first_run_forced()) return std::nullopt;
    return std::filesystem::path(WRENLO_DEV_MODEL_DIR);
#else
    return std::nullopt;
#endif
}

std::vector<std::filesystem::path> extra_search_dirs() {
    std::vector<std::filesystem::path> dirs{config::resolve_data_dir() / "models"};
    if (auto dev = dev_model_dir()) dirs.push_back(*dev);
    return dirs;
}

nlohmann::json optional_insect_index(const download::ModelManifest& manifest) {
    const auto* spec = manifest.by_id("index-insect");
    if (!spec) return nullptr;
    const auto folder = config::models_cache_dir();
    const bool present =
        !download::needs_download(*spec, folder, download::InstalledState::load(folder));
    return nlohmann::json{{"id", spec->id}, {"present", present}, {"size", spec->size}};
}

} // namespace server
