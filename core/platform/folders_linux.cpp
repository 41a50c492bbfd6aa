// XDG base folders; an empty variable counts as unset, as the XDG rules say.
#include "core/platform/folders.hpp"

#include <cstdlib>

namespace platform {

namespace {

// Builds each base folder from its XDG variable, falling back to a folder below HOME. Values pass
// through `env_path`, which folds unset and empty into one case and uses the rest as given. With
// HOME=/home/u and XDG_DATA_HOME empty, the data base is /home/u/.local/share.
std::optional<std::filesystem::path> env_path(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    return std::filesystem::path(value);
}

} // namespace

std::filesystem::path home_dir() { return env_path("HOME").value_or("."); }

std::filesystem::path data_base_dir() {
    if (auto base = env_path("XDG_DATA_HOME")) return *base;
    return home_dir() / ".local" / "share";
}

std::filesystem::path config_base_dir() {
    if (auto base = env_path("XDG_CONFIG_HOME")) return *base;
    return home_dir() / ".config";
}

std::filesystem::path cache_base_dir() {
    if (auto base = env_path("XDG_CACHE_HOME")) return *base;
    return home_dir() / ".cache";
}

std::optional<std::filesystem::path> state_base_dir() {
    if (auto base = env_path("XDG_STATE_HOME")) return *base;
    // Asks for HOME directly, because `home_dir` would answer "." and hide that there is no home.
    if (auto home = env_path("HOME")) return *home / ".local" / "state";
    return std::nullopt;
}

} // namespace platform
