// Regular files opened without waiting.
#include "core/platform/regular_file.hpp"
#include "core/platform/large_file_turn.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

// Opens regular files without waiting and reads them whole within a memory bound. Each entry point
// starts at `RegularFile::open`, which gives a descriptor with the size seen at opening, or an
// invalid value with errno set. The free functions add an optional size check and then read, and
// the reads of file content here all end in `read_up_to`. Callers learn the reason for a failure
// from errno alone, so a step that refuses a file by its own rule sets errno itself.
RegularFile RegularFile::open(const std::filesystem::path& path, bool no_follow) {
    // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_CLOEXEC keeps the
    // descriptor out of programs started later.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) return RegularFile(-1, 0);
    struct ::stat info {};
    const int status = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a whole, so O_NONBLOCK is taken out of the flags just
    // read. The type is tested first: only a regular file is made blocking again.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || status < 0 ||
        ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        // Chosen before `close`, which may change errno. A FIFO, a device or a folder opens
        // without an error of its own, so it is given EINVAL, the value `open_failure_text` puts
        // into words.
        const int error = S_ISREG(info.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return RegularFile(-1, 0);
    }
    return RegularFile(fd, static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0)));
}

// The source is left with -1, so its destructor closes nothing and the descriptor has one owner.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    // Moving a value onto itself would otherwise close the very descriptor it is to keep.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

/// Reads up to `most` bytes (at most the size at opening) into `out`, sized once.
template <class Buffer>
std::optional<Buffer> read_up_to(int fd, std::uint64_t size, std::size_t most,
                                 std::uint64_t bound) {
    if (fd < 0) return std::nullopt;
    // The size at opening is the cap, so the default `most` becomes the file's size. A file that
    // reports size 0 reads as empty.
    if (size < most) most = static_cast<std::size_t>(size);
    // Tested after the cap, so 4096 bytes of a huge file pass while the whole of it is refused,
    // before any memory is taken.
    if (most > bound) {
        errno = EFBIG;
        return std::nullopt;
    }
    // Taken before the buffer is allocated and held to the return, so the allocation and the reads
    // both fall within the turn.
    const LargeFileTurn turn = LargeFileTurn::take(most);
    Buffer out(most, {});
    std::size_t got = 0;
    while (got < most) {
        // At most 1 MiB per call; a short read just continues at `got`.
        const ssize_t n = ::read(fd, out.data() + got, std::min<std::size_t>(1 << 20, most - got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // The file has shrunk since it was opened. What was read still counts, and the resize
        // below drops the unfilled tail.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

} // namespace

std::optional<std::string> RegularFile::read(std::size_t most) {
    return read_up_to<std::string>(fd_, size_, most, whole_read_bound());
}

std::optional<std::vector<std::uint8_t>> RegularFile::read_bytes(std::size_t most) {
    return read_up_to<std::vector<std::uint8_t>>(fd_, size_, most, whole_read_bound());
}

std::optional<std::string> RegularFile::read_resource() {
    return read_up_to<std::string>(fd_, size_, std::numeric_limits<std::size_t>::max(),
                                   kMaxWholeRead);
}

int RegularFile::release() {
    // With the descriptor gone as well, a later `read` finds -1 and gives nothing.
    size_ = 0;
    return std::exchange(fd_, -1);
}

RegularStream open_regular_stream(const std::filesystem::path& path) {
    RegularFile file = RegularFile::open(path);
    if (!file.ok()) return nullptr;
    std::FILE* stream = ::fdopen(file.fd(), "rb");
    // From here the stream closes the descriptor. When `fdopen` fails, `file` still owns it and
    // closes it on return.
    if (stream) file.release();
    return RegularStream(stream);
}

std::string open_failure_text(int err) {
    return err == EINVAL ? "not a regular file" : std::strerror(err);
}

bool opens_as_regular_file(const std::filesystem::path& path) {
    return RegularFile::open(path).ok();
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
    RegularFile file = RegularFile::open(path);
    if (!file.ok()) return std::nullopt;
    return file.read();
}

std::optional<std::vector<std::uint8_t>> read_regular_bytes(const std::filesystem::path& path) {
    RegularFile file = RegularFile::open(path);
    if (!file.ok()) return std::nullopt;
    return file.read_bytes();
}

namespace {

/// Whether `file` opened and holds at most `largest` bytes; errno EFBIG when it holds more.
bool opened_within(const RegularFile& file, std::uint64_t largest) {
    if (!file.ok()) return false;
    // Equal is allowed: with `largest` 100, a file of 100 bytes passes and one of 101 gives EFBIG.
    if (file.size() <= largest) return true;
    errno = EFBIG;
    return false;
}

} // namespace

std::optional<std::string> read_regular_file_within(const std::filesystem::path& path,
                                                    std::uint64_t largest) {
    RegularFile file = RegularFile::open(path);
    if (!opened_within(file, largest)) return std::nullopt;
    // The limit of `read` still holds: a file within `largest` gives nothing when it exceeds
    // `whole_read_bound()`.
    return file.read();
}

std::optional<std::vector<std::uint8_t>>
read_regular_bytes_within(const std::filesystem::path& path, std::uint64_t largest) {
    RegularFile file = RegularFile::open(path);
    if (!opened_within(file, largest)) return std::nullopt;
    return file.read_bytes();
}

} // namespace platform
