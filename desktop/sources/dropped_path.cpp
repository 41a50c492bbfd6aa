// Checks of dropped paths, made before anything is queued or classified.
#include "desktop/sources/dropped_path.hpp"

#include <filesystem>

namespace server {

// The text tests come first, so the disk is asked only about an absolute path without NUL bytes;
// the first failing test names the reason.
std::optional<std::string> dropped_path_refusal(std::string_view path, bool folders) {
    if (path.find('\0') != std::string_view::npos) return "holds a NUL byte";
    if (!path.starts_with('/')) return "is not an absolute path";
    std::error_code ec;
    // status() follows symbolic links, so a link is judged by its target.
    const auto status = std::filesystem::status(std::filesystem::path(path), ec);
    if (ec || !std::filesystem::exists(status)) return "does not exist";
    if (std::filesystem::is_regular_file(status)) return std::nullopt;
    if (folders && std::filesystem::is_directory(status)) return std::nullopt;
    return "is not a regular file";
}

} // namespace server
