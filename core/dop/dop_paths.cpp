// Candidate sidecar paths of a photo; only `find_dop` touches the file system.
#include "core/dop/dop_paths.hpp"

#include <system_error>

namespace dop {

std::vector<std::filesystem::path> dop_paths(const std::filesystem::path& photo) {
    std::vector<std::filesystem::path> out;
    std::filesystem::path first = photo;
    first += ".dop";
    out.push_back(first);
    if (photo.has_parent_path() && photo.has_stem()) {
        // The stem as text; a name that is not valid UTF-8 keeps its bytes on this platform.
        std::filesystem::path second = photo.parent_path() / photo.stem();
        second += ".dop";
        if (second != first) out.push_back(std::move(second));
    }
    return out;
}

std::optional<std::filesystem::path> find_dop(const std::filesystem::path& photo) {
    for (auto& candidate : dop_paths(photo)) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

} // namespace dop
