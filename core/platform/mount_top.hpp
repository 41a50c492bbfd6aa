// Which file system a folder lies on, and the folder where that file system begins: a disk that
// is away leaves its mount point as an empty folder of the file system above it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace platform {

/// A file system as the kernel names it: the mount id where the kernel gives one, else the
/// device number (a bind mount of the same device then reads as one file system).
struct MountKey {
    std::uint64_t value = 0;
    bool is_device = false;
    bool operator==(const MountKey&) const = default;
};

/// The file system `path` lies on (links followed); nothing when it cannot be stated.
std::optional<MountKey> mount_of(const std::filesystem::path& path);

/// The same for an open folder `dir_fd` whose path is `path` (the path serves the test probe).
std::optional<MountKey> mount_of_folder(int dir_fd, const std::filesystem::path& path);

/// The kernel's answer for `path`, never the probe's: for probes that keep most paths real.
std::optional<MountKey> kernel_mount_of(const std::filesystem::path& path);

/// The folder, by its real path (links resolved), where the file system holding `path` begins:
/// walked up from `path` while the file system stays the same. Nothing when `path` cannot be
/// resolved or stated.
std::optional<std::filesystem::path> mount_top_folder(const std::filesystem::path& path);

/// Whether `folder` (a real path) begins a file system now: it can be stated and lies on
/// another file system than its parent, or it is the system's root. False when it cannot be
/// stated.
bool is_mount_top(const std::filesystem::path& folder);

/// Replaces how `mount_of` and `mount_of_folder` read a path's file system, for tests (a test
/// cannot mount); an empty function puts the kernel back. Not for concurrent use with scans.
using MountProbe = std::function<std::optional<MountKey>(const std::filesystem::path&)>;
void set_mount_probe_for_tests(MountProbe probe);

/// Sets a probe for its lifetime and puts the kernel back after.
class ScopedMountProbe {
public:
    explicit ScopedMountProbe(MountProbe probe) { set_mount_probe_for_tests(std::move(probe)); }
    ~ScopedMountProbe() { set_mount_probe_for_tests({}); }
    ScopedMountProbe(const ScopedMountProbe&) = delete;
    ScopedMountProbe& operator=(const ScopedMountProbe&) = delete;
};

} // namespace platform
