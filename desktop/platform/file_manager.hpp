// The desktop's file manager: selecting one file in a window of its folder.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>

namespace platform {

/// Asks the session's file manager to show `file` (org.freedesktop.FileManager1.ShowItems on the
/// session bus); when no file manager answers there, opens the containing folder with xdg-open
/// (argument vector, never a shell). Errc::io when neither could be started.
Result<void> show_in_file_manager(const std::filesystem::path& file);

} // namespace platform
