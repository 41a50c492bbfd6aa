// File systems told apart by statx's mount id (the device where the kernel gives none).
#include "core/platform/mount_top.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <system_error>

namespace platform {
namespace {

namespace fs = std::filesystem;

// Answers which file system a path lies on, from a test probe when one is set and from statx
// otherwise. `mount_top_folder` and `is_mount_top` ask through `mount_of`, so a probe steers them
// as well. The probe pointer is shared state guarded by `probe_mutex`.
std::shared_mutex probe_mutex;
std::shared_ptr<const MountProbe> probe;

// Hands out a shared copy, so the probe runs outside the lock and stays alive even if it is
// replaced during the call.
std::shared_ptr<const MountProbe> current_probe() {
    std::shared_lock lock(probe_mutex);
    return probe;
}

std::optional<MountKey> key_of(int dir_fd, const char* name, int flags) {
    struct ::statx st{};
    if (::statx(dir_fd, name, flags, STATX_BASIC_STATS | STATX_MNT_ID, &st) != 0)
        return std::nullopt;
    // The kernel reports in `stx_mask` which fields it filled in. The flag in the key keeps a
    // mount id from equalling a device number of the same value.
    if ((st.stx_mask & STATX_MNT_ID) != 0) return MountKey{st.stx_mnt_id, false};
    const auto device = (std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor;
    return MountKey{device, true};
}

} // namespace

std::optional<MountKey> kernel_mount_of(const fs::path& path) {
    return key_of(AT_FDCWD, path.c_str(), 0);
}

std::optional<MountKey> mount_of(const fs::path& path) {
    if (const auto probe_now = current_probe()) return (*probe_now)(path);
    return kernel_mount_of(path);
}

std::optional<MountKey> mount_of_folder(int dir_fd, const fs::path& path) {
    if (const auto probe_now = current_probe()) return (*probe_now)(path);
    // An empty name with AT_EMPTY_PATH asks about the open folder itself, whatever its path leads
    // to by now.
    return key_of(dir_fd, "", AT_EMPTY_PATH);
}

std::optional<fs::path> mount_top_folder(const fs::path& path) {
    std::error_code ec;
    // Links must be resolved first, since `parent_path` only cuts text and would climb the link's
    // side of the tree.
    fs::path folder = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    auto mount = mount_of(folder);
    if (!mount) return std::nullopt;
    while (folder.has_relative_path()) {
        fs::path parent = folder.parent_path();
        const auto above = mount_of(parent);
        // A parent that cannot be stated ends the walk like a different file system does. With a
        // disk mounted at /mnt/disk, /mnt/disk/a climbs one step and stops there.
        if (!above || *above != *mount) break;
        folder = std::move(parent);
    }
    return folder;
}

bool is_mount_top(const fs::path& folder) {
    const auto mount = mount_of(folder);
    if (!mount) return false;
    if (!folder.has_relative_path()) return true;
    const auto above = mount_of(folder.parent_path());
    return !above || *above != *mount;
}

void set_mount_probe_for_tests(MountProbe replacement) {
    std::unique_lock lock(probe_mutex);
    probe = replacement ? std::make_shared<const MountProbe>(std::move(replacement)) : nullptr;
}

} // namespace platform
