// Fast content fingerprint of a photo file: BLAKE3 over its size, head and tail.
#include "core/image_source/decode.hpp"

#include "core/hash/blake3.hpp"
#include "core/platform/regular_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace image_source {
namespace {

// Equal to two times kHalf, so the head and tail of any larger file cannot overlap. Changing any
// of these sizes changes which bytes are hashed, and so the resulting fingerprints.
constexpr std::uint64_t kWhole = 262'144;
constexpr std::size_t kHalf = 131'072;
constexpr std::size_t kBlock = 65'536;

// The caller passes errno as a value, so it is captured before the string building here can
// overwrite it.
Error io_error(const char *context, const std::filesystem::path &path, int err) {
    return Error{Errc::io, std::string(context) + " " + path.string() + ": " + std::strerror(err)};
}

// Reads until `want` bytes are in or the file ends; -1 on a read error.
long long read_full(std::FILE *f, std::uint8_t *buf, std::size_t want) {
    std::size_t got = 0;
    while (got < want) {
        const std::size_t n = std::fread(buf + got, 1, want - got, f);
        got += n;
        if (n == 0) {
            // A zero count means either an error or the end of the file, and only ferror tells
            // them apart. At the end of the file the short count is returned as a success.
            if (std::ferror(f)) return -1;
            break;
        }
    }
    return static_cast<long long>(got);
}

} // namespace

Result<std::string> hash_file(const std::filesystem::path &path) {
    platform::RegularStream f = platform::open_regular_stream(path);
    if (!f)
        return std::unexpected(
            Error{Errc::io, "open " + path.string() + ": " + platform::open_failure_text(errno)});
    struct ::stat info {};
    // The size comes from the open stream and not from the path, so it describes the same file
    // that is read below.
    if (::fstat(::fileno(f.get()), &info) != 0) return std::unexpected(io_error("stat", path, errno));
    const std::uint64_t size = std::uint64_t(info.st_size);

    hash::Blake3 h;
    std::uint8_t le[8];
    // The size is written byte by byte, lowest first, so the hash does not depend on the machine's
    // byte order: 1000 gives E8 03 followed by six zeros.
    for (int i = 0; i < 8; ++i)
        le[i] = std::uint8_t(size >> (8 * i));
    // Hashing the size first separates large files that share head and tail but differ in length.
    h.update(std::span<const std::uint8_t>(le, 8));

    std::vector<std::uint8_t> buf(kHalf);
    if (size <= kWhole) {
        std::uint64_t remaining = size;
        while (remaining > 0) {
            const std::size_t want = std::size_t(std::min<std::uint64_t>(kBlock, remaining));
            const long long n = read_full(f.get(), buf.data(), want);
            if (n < 0) return std::unexpected(io_error("read", path, errno));
            // The file ended before the size fstat reported; the hash then covers that size and
            // the bytes that were read.
            if (n == 0) break;
            h.update(std::span<const std::uint8_t>(buf.data(), std::size_t(n)));
            remaining -= std::uint64_t(n);
        }
    } else {
        long long n = read_full(f.get(), buf.data(), kHalf);
        if (n < 0) return std::unexpected(io_error("read head", path, errno));
        h.update(std::span<const std::uint8_t>(buf.data(), std::size_t(n)));
        // With 300,000 bytes the tail starts at 168,928, so the 37,856 bytes between head and tail
        // do not enter the hash. The subtraction cannot wrap, since this branch has size above
        // kWhole.
        if (fseeko(f.get(), off_t(size - kHalf), SEEK_SET) != 0)
            return std::unexpected(io_error("seek", path, errno));
        n = read_full(f.get(), buf.data(), kHalf);
        if (n < 0) return std::unexpected(io_error("read tail", path, errno));
        h.update(std::span<const std::uint8_t>(buf.data(), std::size_t(n)));
    }
    return "fs:" + h.finalize_hex();
}

} // namespace image_source
