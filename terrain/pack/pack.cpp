// Relief tile packs: header and index parsing at opening, single tile reads afterwards.
#include "terrain/pack/pack.hpp"

#include "core/platform/regular_file.hpp"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace terrain::pack {
namespace {

constexpr std::string_view MAGIC = "ROZIRIRI";
constexpr std::uint64_t ENTRY_BYTES = 12;
constexpr std::string_view SHORT_READ = "failed to fill whole buffer";

/// Owns a descriptor until released, so that a failed open closes what it opened.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

/// Reads exactly `size` bytes, retrying interrupted and partial reads.
TerrainResult<void> read_exact(int fd, std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        ssize_t got = ::read(fd, out, size);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_error(errno));
        }
        if (got == 0) return terrain_fail(std::string(SHORT_READ));
        out += got;
        size -= std::size_t(got);
    }
    return {};
}

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint64_t le64(const std::uint8_t* p) {
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

std::string zoom_range(std::uint8_t lowest, std::uint8_t highest) {
    return fmt::format("{}\u2013{}", lowest, highest);
}

} // namespace

std::uint64_t tile_count(std::uint8_t min, std::uint8_t max) {
    constexpr std::uint64_t saturated = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t sum = 0;
    for (unsigned z = min; z <= max; ++z) {
        if (z >= 32) return saturated;
        std::uint64_t level = std::uint64_t{1} << (2 * z);
        if (sum > saturated - level) return saturated;
        sum += level;
    }
    return sum;
}

std::uint64_t tile_index(std::uint8_t min, std::uint8_t z, std::uint32_t x, std::uint32_t y) {
    std::uint64_t below = z > min ? tile_count(min, std::uint8_t(z - 1)) : 0;
    return below + std::uint64_t(y) * (std::uint64_t{1} << z) + x;
}

Pack::Pack(int fd, std::uint8_t lowest, std::uint8_t highest, std::vector<IndexEntry> index)
    : fd_(fd), lowest_(lowest), highest_(highest), index_(std::move(index)) {}

Pack::~Pack() {
    ::close(fd_);
}

TerrainResult<std::shared_ptr<Pack>> Pack::open(const std::filesystem::path& path) {
    // Opened without waiting: a FIFO or a device in the terrain folder is refused at once.
    Fd file{platform::RegularFile::open(path).release()};
    if (file.fd < 0) {
        return std::unexpected(
            system_error(errno).wrapped(fmt::format("ouverture de {}", path.string())));
    }
    std::uint8_t header[20];
    if (auto ok = read_exact(file.fd, header, 16); !ok) return std::unexpected(ok.error());
    if (std::memcmp(header, MAGIC.data(), MAGIC.size()) != 0) {
        return terrain_fail(fmt::format("{} n'est pas un pack de relief", path.string()));
    }
    // Each zoom slot is four bytes of which only the lowest is the level.
    std::uint32_t version = le32(header + 8);
    std::uint8_t lowest = 0;
    std::uint8_t highest = header[12];
    std::uint64_t index_start = 16;
    if (version == 2) {
        if (auto ok = read_exact(file.fd, header + 16, 4); !ok) return std::unexpected(ok.error());
        lowest = header[12];
        highest = header[16];
        index_start = 20;
        if (lowest > highest)
            return terrain_fail("plage de zoom invalide " + zoom_range(lowest, highest));
    } else if (version != 1) {
        return terrain_fail(fmt::format("version de pack non prise en charge {}", version));
    }
    if (highest > MAX_LEVEL)
        return terrain_fail("plage de zoom invalide " + zoom_range(lowest, highest));

    // A forged header must not make us allocate an index the file cannot hold.
    std::uint64_t count = tile_count(lowest, highest);
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::unexpected(system_error(errno));
    std::uint64_t available =
        std::uint64_t(st.st_size) > index_start ? std::uint64_t(st.st_size) - index_start : 0;
    TerrainError truncated{std::string(SHORT_READ), {}};
    if (count > available / ENTRY_BYTES)
        return std::unexpected(truncated.wrapped("index du pack tronqué"));

    std::vector<std::uint8_t> raw(count * ENTRY_BYTES);
    if (auto ok = read_exact(file.fd, raw.data(), raw.size()); !ok) {
        return std::unexpected(ok.error().wrapped("index du pack tronqué"));
    }
    std::vector<IndexEntry> index(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = raw.data() + i * ENTRY_BYTES;
        index[i] = IndexEntry{le64(entry), le32(entry + 8)};
    }
    return std::shared_ptr<Pack>(new Pack(file.release(), lowest, highest, std::move(index)));
}

TerrainResult<std::vector<std::uint8_t>> Pack::read(std::uint8_t z, std::uint32_t x,
                                                    std::uint32_t y) const {
    // z <= highest <= MAX_LEVEL, so the shift is defined once the level is checked.
    if (!contains(z) || x >= (std::uint64_t{1} << z) || y >= (std::uint64_t{1} << z)) {
        return terrain_fail(fmt::format("tuile {}/{}/{} absente du pack (zoom {})", z, x, y,
                                        zoom_range(lowest_, highest_)));
    }
    const IndexEntry& entry = index_[tile_index(lowest_, z, x, y)];
    if (entry.length == 0) return std::vector<std::uint8_t>{};
    // An entry that runs past the end of the file fails as the short read it would be, before
    // a forged length makes us allocate up to 4 GiB.
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return std::unexpected(system_error(errno));
    const std::uint64_t size = std::uint64_t(st.st_size);
    if (entry.offset > size || entry.length > size - entry.offset) {
        return terrain_fail(std::string(SHORT_READ));
    }
    std::vector<std::uint8_t> bytes(entry.length);
    std::lock_guard lock(file_mutex_);
    if (::lseek(fd_, off_t(entry.offset), SEEK_SET) < 0)
        return std::unexpected(system_error(errno));
    if (auto ok = read_exact(fd_, bytes.data(), bytes.size()); !ok)
        return std::unexpected(ok.error());
    return bytes;
}

} // namespace terrain::pack
