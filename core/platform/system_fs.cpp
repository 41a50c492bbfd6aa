// Kernel file systems told apart by place and by their statfs type.
#include "core/platform/system_fs.hpp"

#include "core/platform/path_text.hpp"

#include <sys/vfs.h>

#include <array>
#include <cstdint>

namespace platform {
namespace {

namespace fs = std::filesystem;

// proc, sysfs, devpts, cgroup, cgroup2, debugfs, securityfs, tracefs, bpf, configfs, efivarfs,
// pstore: none holds ordinary files.
constexpr std::array<std::uint64_t, 12> SYSTEM_TYPES = {
    0x9fa0,     0x62656572, 0x1cd1,     0x27e0eb,   0x63677270, 0x64626720,
    0x73636673, 0x74726163, 0xcafe4a11, 0x62656570, 0xde5e81e4, 0x6165676c,
};

bool system_place(const fs::path& path) {
    // /dev/shm is memory for ordinary files, unlike the devices beside it.
    if (same_components(path, "/dev/shm") || strictly_inside(path, "/dev/shm")) return false;
    for (const char* root : {"/proc", "/sys", "/dev"})
        if (same_components(path, root) || strictly_inside(path, root)) return true;
    return false;
}

} // namespace

bool on_system_file_system(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec || system_place(absolute)) return true;
    const fs::path real = fs::weakly_canonical(absolute, ec);
    if (!ec && system_place(real)) return true;
    fs::path existing = ec ? absolute : real;
    while (!existing.empty() && !fs::exists(existing, ec) && existing != existing.parent_path())
        existing = existing.parent_path();
    struct statfs info {};
    if (existing.empty() || ::statfs(existing.c_str(), &info) != 0) return false;
    const auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(info.f_type));
    for (std::uint64_t system : SYSTEM_TYPES)
        if (type == system) return true;
    return false;
}

} // namespace platform
