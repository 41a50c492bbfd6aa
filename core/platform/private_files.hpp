// Folders and files that only their owner may read: the data folder with its database and
// thumbnails, and the logs.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <filesystem>

namespace platform {

/// Narrows `folder` to mode 0700 and the regular files directly inside it to no group or other
/// rights (0600 for ordinary files); entries already private are left alone. Returns how many
/// entries were narrowed; fails with Errc::io when the folder cannot be read or narrowed (a file
/// that cannot be narrowed is skipped).
Result<std::size_t> make_private(const std::filesystem::path& folder);

} // namespace platform
