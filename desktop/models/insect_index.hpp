// The optional insect species index: installing its shard into the running species engine,
// releasing the boxes held back meanwhile, and the launch-time ensure run.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/server_state.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace server {

/// Set while an ensure run is under way, so that a second one does nothing.
inline std::atomic<bool> insect_install_running{false};

/// Why an insect index installation failed.
struct InsectInstallError {
    enum class Kind { BioclipNotLoaded, Download, Reload, FragmentNotVisible };
    Kind kind = Kind::BioclipNotLoaded;
    /// The download or reload failure (Download, Reload).
    Error cause;
    /// The engine's index folder and the models folder (FragmentNotVisible).
    std::filesystem::path index_dir;
    std::filesystem::path installed_to;

    /// "bioclip_not_loaded", the download message, "reload: {}" or
    /// "fragment_not_visible (indexDir={}, installedTo={})".
    std::string text() const;
};

/// What a successful installation did: shards in the reloaded set, boxes released.
struct InsectInstalled {
    std::uint64_t shards = 0;
    std::uint64_t freed = 0;
};

/// Downloads "index-insect" (nothing when current), places parked files, reloads the engine's
/// index set from its index folder, checks that the insect shard is in it, releases the boxes
/// the insect gate held back and starts the classifier backlog (not awaited). Blocking.
std::expected<InsectInstalled, InsectInstallError> install_insect_index(const ServerState& state);

/// Waits (every 2 s, without limit) for a species engine, then installs the insect index unless
/// it is loaded already; `reason` names the caller in the log lines. Does nothing while another
/// run is under way. Blocking; never fails: the outcome is logged.
void ensure_insect_index(const ServerState& state, std::string_view reason);

} // namespace server
