// Showing a photo's file in the user's file manager.
#pragma once

#include <filesystem>
#include <functional>

namespace server {

/// What shows a file; the desktop's file manager unless replaced (tests record the calls).
using FileRevealer = std::function<void(const std::filesystem::path&)>;

/// Shows `path` in the file manager when it is an existing regular file whose path holds no
/// control character; anything else is ignored. Never waits for the file manager, never fails.
void reveal_in_explorer(const std::filesystem::path& path);

/// Replaces the revealer (an empty one restores the desktop's); for tests.
void set_file_revealer(FileRevealer revealer);

} // namespace server
