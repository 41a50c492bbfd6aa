// Where a photo's metadata goes as a file (its sidecar, the image itself) or to Lightroom, and
// the file-sync backlog: photos whose file write failed are replayed in whole once their file
// is reachable again.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

enum class FileTargetKind { sidecar, image, lightroom, none };

/// A photo's file target and whether it can be written now.
struct FileTarget {
    FileTargetKind kind = FileTargetKind::none;
    bool available = false;
    bool operator==(const FileTarget&) const = default;
};

/// "sidecar", "image", "lightroom" or "none".
std::string_view file_target_text(FileTargetKind kind);

/// The photo's target whatever the file-write switch says. A failed look-up or a missing row
/// counts as a Lightroom photo with no catalog (available).
FileTarget file_target_any(const ServerState& state, std::string_view lr_id);
/// `file_target_any`, but a file target counts as none while auto_write_keywords is off.
FileTarget file_target(const ServerState& state, std::string_view lr_id);

/// Replays one photo: its keyword lineages (when auto_write_hierarchical is off, only the
/// lineages it no longer holds are taken off) and its metadata fields, contained
/// (`file_step_reached`); its mark goes only once the replay reached the file. True when the
/// photo is no longer pending afterwards.
bool resync_photo_files(const ServerState& state, std::string_view lr_id);

/// Called by `resync_photo_files` at the start of its file step, when set (tests).
inline std::function<void(std::string_view lr_id)> resync_step_for_tests;

/// One pass over the backlog, leaving out the photos a batch validation holds; returns how many
/// photos were replayed successfully (0 when the backlog cannot be read).
std::uint64_t run_file_sync_backlog(const ServerState& state);

/// The pause between two backlog passes.
inline constexpr std::chrono::seconds file_sync_backlog_period{30};

/// The backlog task's loop: `pause(file_sync_backlog_period)`, then one pass through
/// `file_sync_step`, again and again; returns when `pause` returns false. Blocking.
void run_file_sync_backlog_loop(const ServerState& state,
                                const std::function<bool(std::chrono::seconds)>& pause);

/// Starts the task that runs the backlog 30 s after the previous pass ended, forever (a real
/// sleep as its pause).
void spawn_file_sync_backlog_task(const ServerState& state);

/// "jpeg" or "psd" when the photo of a folder or independent source would need the user's
/// consent to write into the image file itself; nothing otherwise.
std::optional<std::string> file_consent_needed(const ServerState& state, std::string_view lr_id);

/// {"auto","available","consent","pending","target"} of the photo. Never fails.
nlohmann::json file_sync_status(const ServerState& state, std::string_view lr_id);

/// The settings key marking a catalog's source-metadata catch-up as done.
std::string metadata_catchup_key(std::string_view catalog);

} // namespace server
