// The stat of a photo's PhotoLab .dop sidecar, as the refresh of a stored photo signs it.
#pragma once

#include "core/source_scan/file_facts.hpp"

#include <filesystem>
#include <optional>

namespace server {

/// Modification time (whole seconds since 1970) and size of the .dop sidecar found for
/// `photo_path`; nothing when there is no sidecar or it cannot be examined.
std::optional<source_scan::CompanionStat> dop_stat(const std::filesystem::path& photo_path);

} // namespace server
