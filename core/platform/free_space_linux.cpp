// Free space through statvfs(3): blocks available to unprivileged users times the fragment size.
#include "core/platform/free_space.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace platform {

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
    struct statvfs st {};
    while (::statvfs(path.c_str(), &st) != 0) {
        if (errno == EINTR) continue;
        return fail(Errc::io, "cannot read the free space of " + path.string() + ": " +
                                  std::strerror(errno));
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

} // namespace platform
