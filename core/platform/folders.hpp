// Per-user base folders on Linux, read afresh from the environment at every call.
#pragma once

#include <filesystem>
#include <optional>

namespace platform {

/// The user's home folder: $HOME, or "." (the current folder) when HOME is unset or empty.
/// Never fails and touches no file.
std::filesystem::path home_dir();

/// Base of per-user application data: $XDG_DATA_HOME, else home_dir()/.local/share.
/// Never fails and touches no file.
std::filesystem::path data_base_dir();

/// Base of per-user configuration: $XDG_CONFIG_HOME, else home_dir()/.config.
/// Never fails and touches no file.
std::filesystem::path config_base_dir();

/// Base of per-user caches: $XDG_CACHE_HOME, else home_dir()/.cache.
/// Never fails and touches no file.
std::filesystem::path cache_base_dir();

/// Base of per-user state (logs): $XDG_STATE_HOME, else $HOME/.local/state; nothing when both
/// variables are unset or empty. Touches no file.
std::optional<std::filesystem::path> state_base_dir();

} // namespace platform
