// Downloading model resources from the resource service: resumable, retried transfers into
// "<id>.part" that are hashed as they are written and handed to the verified installation.
#pragma once

#include "core/common/result.hpp"
#include "core/download/install.hpp"
#include "core/download/manifest.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace net {
class HttpClient;
} // namespace net

namespace server {

/// How the waits between attempts are spent; tests replace it to observe them.
using Sleeper = std::function<void(std::chrono::seconds)>;
/// Replaces the sleeper (empty: the real sleep) and returns the previous one.
Sleeper set_backoff_sleeper(Sleeper sleeper);
/// The wait before the next attempt: 1 s after attempt 0, 3 s after the others.
void backoff(unsigned attempt);

/// Replaces the rename of installations (tests stand for a file held open); empty restores it.
void set_install_rename(download::RenameFn rename);

/// Downloads and installs one resource, at most three attempts, resuming from its partial
/// file. Refuses a spec without a digest before any transfer ("no sha256 for {file}: refusing
/// an unverified download"). Fails with the last attempt's failure.
Result<void> download_one(net::HttpClient& client, const download::ResourceSpec& spec,
                          const std::filesystem::path& models_folder);

/// The one-resource job of the add-ons: nothing when it is installed at its version; fails
/// with "ressource inconnue dans le manifeste: {}", "un telechargement de modele est deja en
/// cours", "http client: {}" or the transfer's failure.
Result<void> run_download_id(const std::string& id);

/// The many-resource job: the required resources that are absent or outdated (all of them with
/// `force`, after deleting them and installed.json), the extras in front. Its outcome is left in
/// the progress record; returns at once when another job is active.
void run_download(const std::vector<std::string>& extra_ids, bool force);

/// `list` with the extras (by id, in order) that are not listed yet and need a download in front.
std::vector<download::ResourceSpec> with_extras(const download::ModelManifest& manifest,
                                                std::vector<download::ResourceSpec> list,
                                                const std::vector<std::string>& extra_ids,
                                                const std::filesystem::path& models_folder);

} // namespace server
