// Model files parked under "<install path>.pending" because the old version was in use, and
// their placement once the old version is free.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

namespace download {

/// The pending name of a path: its text followed by ".pending".
std::filesystem::path pending_path(const std::filesystem::path& path);

/// The folder's regular files whose name ends with ".pending", sorted by path; an unreadable
/// folder or entry contributes nothing.
std::vector<std::filesystem::path> pending_in(const std::filesystem::path& folder);

/// Puts every parked file of the folder in place (the target removed first) and returns how
/// many were placed. Never fails: a busy or unwritable target stays parked and is logged.
std::size_t apply_pending(const std::filesystem::path& folder);

} // namespace download
