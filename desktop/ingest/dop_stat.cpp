// The .dop sidecar's stat.
#include "desktop/ingest/dop_stat.hpp"

#include "core/dop/dop_paths.hpp"

namespace server {

// Chains the sidecar lookup and a stat of the path found; failure of either gives nothing, so
// callers cannot tell the two apart.
std::optional<source_scan::CompanionStat> dop_stat(const std::filesystem::path& photo_path) {
    const auto dop = dop::find_dop(photo_path);
    if (!dop) return std::nullopt;
    const auto stat = source_scan::file_stat_quick(*dop);
    if (!stat) return std::nullopt;
    return source_scan::CompanionStat{stat->mtime, stat->size};
}

} // namespace server
