// The model manifest from the resource service (completed from the built-in one, which also
// serves when the service fails), its cache, and where installed model files may lie.
#pragma once

#include "core/download/manifest.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace server {

/// GET <service root>"manifest.json" (`timeout` in all), parsed and completed; the built-in
/// manifest when the service cannot be reached, answers an error status, sends something
/// unreadable or is late. Refreshes the manifest cache. Never fails.
download::ModelManifest
fetch_manifest(std::chrono::milliseconds timeout = std::chrono::seconds(10));

/// The cached manifest when it was fetched at most 600 s ago, else a fresh `fetch_manifest`.
download::ModelManifest status_manifest();

/// Forgets the cached manifest (tests start from a cold cache).
void clear_manifest_cache();

/// Drops remote detectors of another model version than the built-in one (then every remote
/// detector), and appends the built-in resources of each role the remote list lacks. Logs both.
download::ModelManifest backfill_missing_roles(std::vector<download::ResourceSpec> remote);

/// The install names of the role's required resource first, then the role's other names.
std::vector<std::string> candidate_filenames(download::Role role);

/// Extra folders searched for installed files: the data folder's "models", and the development
/// folder in development builds.
std::vector<std::filesystem::path> extra_search_dirs();

/// The development model folder: only in development builds, and not while the factory-reset
/// marker exists.
std::optional<std::filesystem::path> dev_model_dir();

/// {"id","present","size"} for "index-insect", or null when the manifest has none.
nlohmann::json optional_insect_index(const download::ModelManifest& manifest);

} // namespace server
