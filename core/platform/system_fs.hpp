// The kernel's own file systems (/proc, /sys, /dev and their kin), where no data of ours may go.
#pragma once

#include <filesystem>

namespace platform {

/// Whether `path` lies on a kernel file system (process, device, system, control-group and
/// similar ones): by its place once links of its existing part are resolved, or by the type of
/// the file system holding its nearest existing folder. Never fails (unreadable parts count by
/// their place alone).
bool on_system_file_system(const std::filesystem::path& path);

} // namespace platform
