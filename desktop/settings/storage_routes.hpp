// GET "/storage" and the three POST routes that change the data, backup and resources folders
// (recorded in the configuration file; the data and resources moves wait for the next start).
#pragma once

#include "core/common/result.hpp"
#include "core/resources_dir/resources_dir.hpp"
#include "desktop/server/request.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace server {

class ServerState;

/// GET "/storage": the folders, their defaults, the resources' size (0 when the count fails) and
/// the pending moves. Never fails.
Result<Response> handle_storage_get(ServerState& state, const Request& request);

/// POST "/storage/data-dir": records `pending_move_to` as sent; 400 "path required" for a blank
/// path, 400 with the reason of `config::check_data_folder_place` for a place that cannot hold
/// the data folder, 500 with the system's text when the file cannot be written.
Result<Response> handle_storage_data_dir(ServerState& state, const Request& request);

/// POST "/storage/backup-dir": records the trimmed absolute `backup_dir`, or unsets it for a
/// blank path; 400 for a relative path, one on a system file system or one that is not a folder,
/// 500 with the system's text on a write failure.
Result<Response> handle_storage_backup_dir(ServerState& state, const Request& request);

/// POST "/storage/resources-dir": `resources_move_answer` over the current and default
/// resources folders and the disk's real free space.
Result<Response> handle_storage_resources_dir(ServerState& state, const Request& request);

/// Checks the target picked in `path` (blank: `default_dir`) against the resources now in
/// `current` on a thread of its own, then records it as `pending_resources_move_to`. Answers 409
/// with the refusal's code, 500 when the check's thread failed or the file cannot be written,
/// else 200 with "target" and "bytes". A target that is `current` while a move is staged
/// unsets the staged move instead: 200 with "needsRestart" false and `current` as "target".
Response resources_move_answer(const std::filesystem::path& current,
                               const std::optional<std::string>& path,
                               const std::filesystem::path& default_dir,
                               const resources_dir::FreeFn& free_fn);

} // namespace server
