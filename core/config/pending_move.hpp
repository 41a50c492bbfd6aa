// The data-folder move staged by the storage settings, carried out at the next start.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace config {

/// Copies the folder `source` into `target` recursively (created with its parents): symbolic
/// links are skipped, files replace same-named files. Fails with the first I/O error; what was
/// copied before it stays.
Result<void> copy_dir_all(const std::filesystem::path& source, const std::filesystem::path& target);

/// Whether an entry of this name in a folder is one the program puts in a data folder.
using DataEntryFn = std::function<bool(std::string_view name)>;

/// Why `target` cannot hold a data folder by its place alone, or success: it must be absolute
/// ("path must be absolute"), off the kernel's file systems ("the path lies on a system file
/// system (/proc, /sys, /dev)"), missing or a folder ("the path is not a folder") holding
/// nothing but entries `ours` accepts, as a previous data folder of ours would ("the folder holds
/// files of its own: choose a new or empty folder"; every entry when `ours` is empty), and no
/// database ("the target already holds a Wrenlo database"). The error's message is the reason.
Result<void> check_data_folder_place(const std::filesystem::path& target, const DataEntryFn& ours);

/// Why a staged target cannot take the data folder now held in `current`, or success: it must be
/// absolute, its parent must exist, it must neither lie inside `current` nor contain it, it must
/// pass `check_data_folder_place` with `ours`, and it must be writable (it is created for the
/// test). The error's message is the reason.
Result<void> check_move_target(const std::filesystem::path& current,
                               const std::filesystem::path& target, const DataEntryFn& ours = {});

/// The first free name beside `folder`: "<name>.old", then "<name>.old1", "<name>.old2"...
/// ("wrenlo" when the folder has no name).
std::filesystem::path old_folder_name(const std::filesystem::path& folder);

/// Carries out `pending_move_to` of the configuration file: copies the data folder there, makes
/// it `data_dir` and renames the old folder aside. Every outcome shows in the configuration
/// file, the log and standard error; a refused or failed move clears the staging and keeps the
/// data where it is. `ours` tells the program's data-folder entries (see `check_move_target`).
/// Call under the start-up lock.
void apply_pending_move(const DataEntryFn& ours = {});

} // namespace config
