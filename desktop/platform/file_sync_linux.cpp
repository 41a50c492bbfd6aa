// fsync of a file or folder opened read-only.
#include "desktop/platform/file_sync.hpp"

#include "core/platform/path_text.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

Result<void> sync_to_disk(const std::filesystem::path& path) {
    // Never waits: a FIFO put in the file's place opens at once and its fsync then fails.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return fail(Errc::io,
                    fmt::format("cannot open {}: {}", display_text(path), std::strerror(errno)));
    const int synced = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (synced != 0)
        return fail(Errc::io,
                    fmt::format("cannot flush {}: {}", display_text(path), std::strerror(saved)));
    return {};
}

} // namespace platform
