// flock(2) locks: tied to the open file description, so two opens in one process also exclude
// each other, and the kernel drops the lock when the last descriptor closes.
#include "core/platform/file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

namespace {

// Takes a whole-file lock through one descriptor that the object owns from `open` until it is
// destroyed. `open` takes no lock; `try_lock` or `lock` does so later and sets `locked_` on
// success, while a move hands over the descriptor and the flag together. There is no unlock call,
// as closing the descriptor is what ends the lock.
Error lock_error(std::string step, const std::filesystem::path& path, int err) {
    return Error{Errc::io, step + " " + path.string() + ": " + std::strerror(err)};
}

} // namespace

Result<LockFile> LockFile::open(const std::filesystem::path& path) {
    // Without O_CLOEXEC a program started by this process would inherit the descriptor and could
    // keep the lock alive after this object is gone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(lock_error("cannot open", path, errno));
    return LockFile(fd, path);
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), locked_(std::exchange(other.locked_, false)),
      path_(std::move(other.path_)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        // Closing the old descriptor first drops a lock this object still held on its previous
        // file.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        locked_ = std::exchange(other.locked_, false);
        path_ = std::move(other.path_);
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) ::close(fd_);
}

Result<bool> LockFile::try_lock() {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return false;
        return std::unexpected(lock_error("cannot lock", path_, errno));
    }
    locked_ = true;
    return true;
}

Result<void> LockFile::lock() {
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        return std::unexpected(lock_error("cannot wait for the lock on", path_, errno));
    }
    locked_ = true;
    return {};
}

} // namespace platform
