// Files named by stored paths (photos, sidecars) opened for reading without ever waiting: a FIFO
// or a device put at such a place would hold the opening thread until a writer comes.
#pragma once

#include "core/platform/memory_budget.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    /// The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    /// Up to `most` bytes from the current offset, read to the end of the file, to `most` or to
    /// the size it had when opened (a file still being written never grows the read); nothing
    /// when a read fails, or (errno EFBIG) when that would be more than `whole_read_bound()`. A
    /// read above `one_at_a_time_size()` waits for the large-file turn.
    std::optional<std::string> read(std::size_t most = std::numeric_limits<std::size_t>::max());
    /// `read` into a byte vector, the one copy of the bytes.
    std::optional<std::vector<std::uint8_t>>
    read_bytes(std::size_t most = std::numeric_limits<std::size_t>::max());
    /// The whole file up to `kMaxWholeRead`, whatever the memory: a model or resource pack the
    /// program installed itself, whose size does not depend on the user's photos.
    std::optional<std::string> read_resource();
    /// Hands the descriptor over; the value is invalid afterwards.
    int release();

private:
    RegularFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

struct StreamCloser {
    void operator()(std::FILE* file) const {
        if (file) std::fclose(file);
    }
};
using RegularStream = std::unique_ptr<std::FILE, StreamCloser>;

/// A stdio stream over the regular file at `path`, opened as `RegularFile::open` does; null
/// (errno set) when it is not a regular file or cannot be opened. For the readers that seek.
RegularStream open_regular_stream(const std::filesystem::path& path);

/// What an open by this reader that failed with `err` says: "not a regular file" for the refusal
/// of a FIFO, a device or a folder (EINVAL), the system's text otherwise.
std::string open_failure_text(int err);

/// Whether `path` names a regular file that opens for reading (a link to one is followed),
/// checked without waiting, for a library that opens the path itself right after: its own open
/// would wait on a FIFO or read a device without end. errno set when not.
bool opens_as_regular_file(const std::filesystem::path& path);

/// The whole content of the regular file at `path`; nothing when it is not one (a FIFO, a
/// device, a folder), is larger than `whole_read_bound()` (errno EFBIG) or cannot be read. Never
/// blocks on opening.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
/// The same as bytes, read straight into the vector.
std::optional<std::vector<std::uint8_t>> read_regular_bytes(const std::filesystem::path& path);

/// `read_regular_file` of a file of at most `largest` bytes: a larger one (its size asked when it
/// is opened, before any byte is read) gives nothing, errno EFBIG.
std::optional<std::string> read_regular_file_within(const std::filesystem::path& path,
                                                    std::uint64_t largest);
/// The same as bytes.
std::optional<std::vector<std::uint8_t>>
read_regular_bytes_within(const std::filesystem::path& path, std::uint64_t largest);

} // namespace platform
