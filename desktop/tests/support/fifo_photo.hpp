// A photo's place taken by a FIFO: the readers of stored paths must never wait on one.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace test_support {

/// Replaces the file at `path` by a FIFO; on release (or destruction) any reader still waiting
/// for a writer is let go (it reads an empty file) and the FIFO removed.
class FifoPhoto {
public:
    explicit FifoPhoto(std::filesystem::path path) : path_(std::move(path)) {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    }
    ~FifoPhoto() { release(); }
    FifoPhoto(const FifoPhoto&) = delete;
    FifoPhoto& operator=(const FifoPhoto&) = delete;

    bool made() const { return made_; }

    /// Lets a blocked reader go: a writer that opens and closes at once.
    void let_readers_go() const {
        if (!made_) return;
        const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }

    void release() {
        let_readers_go();
        if (made_) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
        made_ = false;
    }

private:
    std::filesystem::path path_;
    bool made_ = false;
};

} // namespace test_support
