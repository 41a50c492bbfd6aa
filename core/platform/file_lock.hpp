// Exclusive whole-file locks between processes (flock), held while the returned object lives.
#pragma once

#include "core/common/result.hpp"

#include <filesystem>

namespace platform {

/// An open lock file. The lock, once taken, lasts until the object is destroyed or the process
/// ends; the operating system releases it either way.
class LockFile {
public:
    /// Opens `path` for writing, creating it (mode 0644) when missing, never truncating it.
    /// Fails with Errc::io naming the path.
    static Result<LockFile> open(const std::filesystem::path& path);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    /// Tries the exclusive lock without waiting: true when taken, false when another open file
    /// holds it; any other failure is Errc::io.
    Result<bool> try_lock();

    /// Waits without limit for the exclusive lock (an interrupted wait is resumed); a failed
    /// wait is Errc::io.
    Result<void> lock();

    /// Whether this object holds the lock.
    bool locked() const { return locked_; }

private:
    explicit LockFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    bool locked_ = false;
    std::filesystem::path path_;
};

} // namespace platform
