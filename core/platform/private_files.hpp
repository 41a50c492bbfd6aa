// Folders and files that only their owner may read: the data folder with its database and
// thumbnails, and the logs.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace platform {

/// Whether a folder's entry of this name is one the program made (and so may narrow).
using OwnEntry = std::function<bool(std::string_view name)>;

/// Narrows `folder` to mode 0700 (unless `folder_too` is false) and the regular files directly
/// inside it that `ours` accepts (every one when `ours` is empty) to no group or other rights
/// (0600 for ordinary files); entries already private and the user's own are left alone. Returns
/// how many entries were narrowed; fails with Errc::io when the folder cannot be read or narrowed
/// (a file that cannot be narrowed is skipped).
Result<std::size_t> make_private(const std::filesystem::path& folder, const OwnEntry& ours = {},
                                 bool folder_too = true);

/// Creates `folder` with its missing parents, each one made here with mode 0700; an existing
/// folder keeps its mode. True when `folder` itself was made by this call. Fails with Errc::io.
Result<bool> create_private_folders(const std::filesystem::path& folder);

} // namespace platform
