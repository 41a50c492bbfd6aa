// The data-folder move staged by the storage settings, carried out at the next start.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <string>

namespace config {

/// Copies the folder `source` into `target` recursively (created with its parents): symbolic
/// links are skipped, files replace same-named files. Fails with the first I/O error; what was
/// copied before it stays.
Result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

/// Why a staged target cannot take the data folder now held in `current`, or success: it must be
/// absolute, its parent must exist, it must neither lie inside `current` nor contain it, it must
/// not hold "wrenlo.duckdb" or its write-ahead log, and it must be writable (it is created for
/// the test). The error's message is the reason.
Result<void> check_move_target(const std::filesystem::path& current,
                               const std::filesystem::path& target);

/// The first free name beside `folder`: "<name>.old", then "<name>.old1", "<name>.old2"...
/// ("wrenlo" when the folder has no name).
std::filesystem::path old_folder_name(const std::filesystem::path& folder);

/// Carries out `pending_move_to` of the configuration file: copies the data folder there, makes
/// it `data_dir` and renames the old folder aside. Every outcome shows in the configuration
/// file, the log and standard error; a refused or failed move clears the staging and keeps the
/// data where it is. Call under the start-up lock.
void apply_pending_move();

} // namespace config
