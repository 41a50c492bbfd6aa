// Where every per-user folder lies, the small JSON configuration file, and the start-up lock.
#pragma once

#include "core/common/result.hpp"
#include "core/platform/file_lock.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace config {

/// The record of "~/.wrenlo-config.json": six optional texts, named as their JSON keys.
struct WrenloConfig {
    std::optional<std::string> data_dir;
    std::optional<std::string> backup_dir;
    std::optional<std::string> pending_move_to;
    std::optional<std::string> resources_dir;
    std::optional<std::string> pending_resources_move_to;
    std::optional<std::string> resources_move_error;

    bool operator==(const WrenloConfig&) const = default;
};

/// Parses the text of a configuration file. Never fails: text that is not one JSON object,
/// not UTF-8, has a repeated key or a known key holding anything but a text or null gives the
/// record with every field unset.
WrenloConfig parse(std::string_view text);

/// The exact file text of a record: pretty-printed, fixed key order, the first three keys always
/// present (null when unset), the last three only when set, no newline after the brace.
/// Fails with Errc::invalid_argument when a text is not valid UTF-8 (nothing can be written).
Result<std::string> serialize(const WrenloConfig& record);

/// Reads the configuration file. Never fails: a missing or unreadable file reads as all-unset.
WrenloConfig read();

/// Replaces the configuration file with the whole record through a temporary file, fsync and
/// rename, so a crash never leaves it half-written. The home folder is not created. Fails with
/// the I/O error (the file is then unchanged) or Errc::invalid_argument as `serialize`.
Result<void> write(const WrenloConfig& record);

/// $HOME, or "." when unset. Touches no file.
std::filesystem::path home();
/// home/.wrenlo-config.json
std::filesystem::path config_path();
/// home/.wrenlo (the data folder of early versions)
std::filesystem::path legacy_data_dir();
/// home/Pictures/Wrenlo
std::filesystem::path default_data_dir();

/// WRENLO_DATA_DIR when WRENLO_DEV is exactly "1" (no trimming) and WRENLO_DATA_DIR is set and
/// not empty; nothing otherwise.
std::optional<std::filesystem::path> dev_data_dir_override();

/// `data_dir` as written when set and not empty; nothing otherwise.
std::optional<std::filesystem::path> explicit_data_dir(const WrenloConfig& record);

/// The data folder: the explicit one, else the legacy folder when it holds "wrenlo.duckdb"
/// (tested with `exists`), else the default folder. Never fails; touches no file itself.
std::filesystem::path resolve_data_dir_from(
    const WrenloConfig& record, const std::filesystem::path& legacy,
    const std::filesystem::path& fallback,
    const std::function<bool(const std::filesystem::path&)>& exists);

/// The data folder for this moment: the development override, else the configuration file's
/// rule. Never fails; neither creates nor tests the chosen folder.
std::filesystem::path resolve_data_dir();

/// ${XDG_DATA_HOME:-$HOME/.local/share}/<name>.
std::filesystem::path app_support_dir_for(const std::string& name);

/// The folder to use given the current and the former application-support folder: the new one
/// when it exists or neither exists; when only the old one exists it is renamed to the new one
/// (stderr notes the outcome) and the old one is kept when the rename fails. Never fails.
std::filesystem::path resolve_support_dir(const std::filesystem::path& new_dir,
                                          const std::filesystem::path& old_dir);

/// The application-support folder ("io.vuda.Wrenlo", migrated from "app.wrenlo"), fixed on the
/// first call of the process. Never fails; does not create the folder.
std::filesystem::path app_support_dir();

/// `resources_dir` trimmed when set and not blank, else the application-support folder; read
/// afresh from the file until `seal_resources_root` and fixed at the first call after. Never fails.
std::filesystem::path resources_root();
/// Fixes `resources_root` for the rest of the process (once the start-up check found it usable).
void seal_resources_root();
/// resources root/models
std::filesystem::path models_cache_dir();
/// resources root/terrain
std::filesystem::path terrain_cache_dir();

/// `backup_dir` from the configuration file when set and not empty (as written), else
/// data folder/backups. Never fails.
std::filesystem::path resolve_backup_dir(const std::filesystem::path& data_dir);

/// application-support folder/.factory-reset
std::filesystem::path first_run_sentinel();
/// Whether the factory-reset marker exists (file or folder).
bool first_run_forced();

/// Takes the exclusive lock on folder/"startup.lock", creating folder and file as needed; when
/// another process holds it, calls `on_wait` once and waits without limit. Every failure gives
/// nothing (start-up then goes on unprotected); the lock lasts while the result lives.
std::optional<platform::LockFile> startup_lock_in(const std::filesystem::path& folder,
                                                  const std::function<void()>& on_wait);

/// `startup_lock_in` on the application-support folder, logging the waiting line.
std::optional<platform::LockFile> startup_lock();

} // namespace config
