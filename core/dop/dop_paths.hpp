// Where a photo's DxO PhotoLab sidecar may lie: "<name>.<ext>.dop" first, then "<stem>.dop".
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace dop {

/// The candidate sidecar paths in the order they are tried: the full file name with ".dop"
/// appended, then the stem with ".dop" in the same folder (left out when the photo has no
/// parent or stem, or when it equals the first). Never fails.
std::vector<std::filesystem::path> dop_paths(const std::filesystem::path& photo);

/// The first candidate that exists as a regular file; nothing when none does.
std::optional<std::filesystem::path> find_dop(const std::filesystem::path& photo);

} // namespace dop
