// Regular files opened without waiting.
#include "core/platform/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace platform {

RegularFile RegularFile::open(const std::filesystem::path& path, bool no_follow) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return RegularFile(-1);
    struct ::stat info {};
    const int status = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return RegularFile(-1);
    }
    return RegularFile(fd);
}

RegularFile::RegularFile(RegularFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> RegularFile::read(std::size_t most) {
    if (fd_ < 0) return std::nullopt;
    std::string out;
    struct ::stat info {};
    if (::fstat(fd_, &info) == 0 && info.st_size > 0)
        out.reserve(std::min(most, static_cast<std::size_t>(info.st_size)));
    char buffer[65536];
    while (out.size() < most) {
        const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, most - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    RegularFile file = RegularFile::open(path);
    if (!file.ok()) return std::nullopt;
    return file.read();
}

} // namespace platform
