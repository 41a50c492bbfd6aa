// The one process-wide state of the offline relief: the terrain folder, the relief source over
// the installed packs, the two downloadable pack parts and the progress of the pack download.
#pragma once

#include "terrain/source/terrarium_source.hpp"
#include "terrain/terrain_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <variant>

namespace terrain {

/// One downloadable part of the relief.
struct PartSpec {
    std::string_view name;
    std::string_view file;     ///< the pack file's name in the terrain folder
    std::uint64_t approx_size; ///< bytes, for a part not installed or a download of unknown size
    std::uint8_t min_zoom;
    std::uint8_t max_zoom;
};

/// The parts, in this order.
inline constexpr std::array<PartSpec, 2> PARTS{{
    {"base", "terrain-base.pack", 90'000'000, 0, 5},
    {"detail", "terrain-detail.pack", 910'000'000, 6, 7},
}};

/// One part as installed in the terrain folder.
struct PartInfo {
    bool installed = false;
    std::uint64_t installed_size = 0; ///< the pack file's length; meaningful only when installed
    PartSpec entry;                   ///< the part's row of PARTS
};

enum class DownloadState { idle, running, installing, error, cancelled };

/// The text of a download state ("idle", "running", "installing", "error", "cancelled").
std::string_view download_state_text(DownloadState state);

/// The progress of the current or last pack download.
struct DownloadStatus {
    DownloadState state = DownloadState::idle;
    std::optional<std::string> part; ///< none before the first download of the process
    std::uint64_t done = 0;          ///< bytes received
    std::uint64_t total = 0;         ///< bytes expected; 0 while unknown
    std::optional<std::string> error;
};

/// The transitions of the download status.
namespace download {
/// "running" for `part`, counts and error cleared.
struct Start {
    std::string part;
};
/// Counts set; "installing" once total > 0 and done ≥ total, else "running".
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};
/// "idle" with done = total = the installed pack file's length; error cleared.
struct Finished {
    std::uint64_t size = 0;
};
/// "error" with the error chain's text; part and counts kept.
struct Failed {
    std::string error;
};
/// "cancelled"; everything else kept.
struct Cancelled {};
} // namespace download

using DownloadChange = std::variant<download::Start, download::Progress, download::Finished,
                                    download::Failed, download::Cancelled>;

class TerrainState : public std::enable_shared_from_this<TerrainState> {
public:
    /// A state over `folder`: each part's pack opened when its file exists (a file that is not
    /// a relief pack is reported as "[terrain] {path}: {error}" on stderr and counts as not
    /// installed), the relief source over the opened packs (base first), the download idle.
    /// Never fails; never creates the folder.
    static std::shared_ptr<TerrainState> open(const std::filesystem::path& folder);

    TerrainState(const TerrainState&) = delete;
    TerrainState& operator=(const TerrainState&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    /// The relief source every tile is served from.
    source::TerrariumSource& source() { return source_; }

    /// Whether a part of this name (byte for byte) is installed. Never fails.
    bool is_installed(std::string_view name) const;
    /// Whether the installed levels run without a gap from level 0. Never fails.
    bool ready() const;
    /// The highest level of that run, 0 when there is none. Never fails.
    std::uint8_t max_level() const;

    /// The parts in table order, copied under the read lock. Never fails.
    std::array<PartInfo, 2> parts() const;
    /// The download status, copied under its mutex. Never fails.
    DownloadStatus download_status() const;
    /// Applies one transition to the download status. Never fails.
    void set_download(const DownloadChange& change);

    /// Starts downloading the part `name` from `base` (the download's base address, or the
    /// reason there is none, which fails the download at once) on a detached thread, and returns
    /// without waiting. Refused with "partie inconnue : {name}" for a name not in PARTS and "un
    /// téléchargement est déjà en cours" while a download runs (nothing changes then). The
    /// outcome shows in the download status: on success the pack serves its levels at once and
    /// the part is installed; a failure writes one "[terrain] téléchargement {part} en échec :
    /// {error}" (or "annulé : …" after a cancel) line to stderr.
    std::optional<std::string> start_download(std::string_view name,
                                              TerrainResult<std::string> base);
    /// Whether a download task exists (from its start until its very end). Never fails.
    bool downloading() const;

    /// Asks the running download to stop; with none running, nothing visible changes.
    void cancel();
    /// Whether a stop was asked since the last download started. Never fails.
    bool cancel_requested() const;

    /// The relief status object, keys in ascending order: "download" {"bytes", "done", "error"
    /// (only after a failure), "part" (null before the first download), "state", "total"},
    /// "maxLevel", "parts" [{"bytes", "installed", "maxZoom", "minZoom", "name"}...] and "ready".
    /// Never fails.
    nlohmann::json status_object() const;
    /// The same object as JSON text. Never fails.
    std::string status_json() const;

private:
    explicit TerrainState(std::filesystem::path folder);

    /// The body of the download task started by `start_download`.
    void run_download(const PartSpec& part, const TerrainResult<std::string>& base);

    std::filesystem::path folder_;
    source::TerrariumSource source_;
    mutable std::shared_mutex parts_mutex_;
    std::array<PartInfo, 2> parts_;
    mutable std::mutex download_mutex_;
    DownloadStatus download_;
    std::atomic<bool> busy_{false}; ///< true while a download task exists
    std::atomic<bool> cancel_{false};
};

/// The terrain folder: `WRENLO_TERRAIN_DIR` when set and not empty, else the resources root's
/// "terrain" folder. Never fails; never creates the folder.
std::filesystem::path terrain_dir();

/// The process's state, opened over `terrain_dir()` by the first call (concurrent first callers
/// wait for it), which also starts the outline warm-up when the base part is usable; every later
/// call returns the same state. Never fails.
std::shared_ptr<TerrainState> state();

/// Test seam: makes `state()` return `replacement` until it is called again with null, so that
/// tests can serve relief from folders of their own. Never fails.
void set_state_for_tests(std::shared_ptr<TerrainState> replacement);

} // namespace terrain
