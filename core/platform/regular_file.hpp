// Files named by stored paths (photos, sidecars) opened for reading without ever waiting: a FIFO
// or a device put at such a place would hold the opening thread until a writer comes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

namespace platform {

/// A read-only descriptor of a regular file, closed with the value.
class RegularFile {
public:
    /// Opens `path` without blocking (O_NONBLOCK), keeps it only when it is a regular file, then
    /// makes its reads blocking again. `no_follow`: a link as the last part is refused. An
    /// invalid value (`ok()` false, errno set) on any failure.
    static RegularFile open(const std::filesystem::path& path, bool no_follow = false);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    /// Up to `most` bytes from the current offset, read to the end of the file or to `most`;
    /// nothing when a read fails.
    std::optional<std::string> read(std::size_t most = std::numeric_limits<std::size_t>::max());

private:
    explicit RegularFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

/// The whole content of the regular file at `path`; nothing when it is not one (a FIFO, a
/// device, a folder) or cannot be read. Never blocks on opening.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);

} // namespace platform
