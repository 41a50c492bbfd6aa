// Where the running data folder keeps its database backups, and the check that turns a backup
// name from the page into a file of that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace server {

class ServerState;

/// The data folder: the folder holding "wrenlo.duckdb" (the parent of the thumbnails folder);
/// "." for a state without a database.
std::filesystem::path data_dir(const ServerState& state);

/// The backup folder of the data folder (`config::resolve_backup_dir`). Neither created nor
/// checked; never fails.
std::filesystem::path backup_dir(const ServerState& state);

/// The backup `name` of `folder`: nothing when the name is empty, holds "/", "\" or "..", is not
/// one plain component (a
/// drive prefix such as "C:" counts as one), does not end in exactly ".duckdb" or is not an
/// existing regular file.
std::optional<std::filesystem::path> safe_backup_path_in(const std::filesystem::path& folder,
                                                         std::string_view name);

/// `safe_backup_path_in` of the state's backup folder.
std::optional<std::filesystem::path> safe_backup_path(const ServerState& state,
                                                      std::string_view name);

} // namespace server
