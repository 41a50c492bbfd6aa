// The backup folder and the backup-name check.
#include "desktop/settings/backup_paths.hpp"

#include "core/config/config.hpp"
#include "desktop/server/app_state.hpp"

namespace server {

std::filesystem::path data_dir(const ServerState& state) {
    const AppState* app = state.app();
    if (app == nullptr) return ".";
    std::filesystem::path parent = app->thumbs_dir.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::filesystem::path backup_dir(const ServerState& state) {
    return config::resolve_backup_dir(data_dir(state));
}

std::optional<std::filesystem::path> safe_backup_path_in(const std::filesystem::path& folder,
                                                         std::string_view name) {
    if (name.empty()) return std::nullopt;
    if (name.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    if (name.find("..") != std::string_view::npos) return std::nullopt;
    const std::filesystem::path component(name);
    const bool drive_prefix =
        name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
    if (drive_prefix || component.has_root_path() || component.filename() != component)
        return std::nullopt;
    std::filesystem::path path = folder / component;
    if (path.extension() != ".duckdb") return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> safe_backup_path(const ServerState& state,
                                                      std::string_view name) {
    return safe_backup_path_in(backup_dir(state), name);
}

} // namespace server
