// The TIFF directory (IFD) walk shared by the EXIF reader and the sparse RAW reader: field
// types and their sizes, entry decoding and the guarded walk over linked directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tiff_ifd {

using Bytes = std::span<const std::uint8_t>;

/// Bytes of one entry of a classic TIFF directory.
constexpr std::uint64_t kEntrySize = 12;

/// Bytes per value of a field type: 8 for RATIONAL, DOUBLE and the 64-bit LONG8, SLONG8 and IFD8
/// types; 0 for a type this reader does not know (such entries are skipped).
std::size_t type_size(std::uint16_t type);

std::uint16_t read_u16(const std::uint8_t* p, bool little_endian);
std::uint32_t read_u32(const std::uint8_t* p, bool little_endian);
std::uint64_t read_u64(const std::uint8_t* p, bool little_endian);

/// Integer value i of `values` stored as `type` (BYTE, UNDEFINED, SHORT, LONG, IFD, LONG8, IFD8
/// and the signed forms). Nothing for other types, when `values` is too short, and for an
/// unsigned 64-bit value beyond the signed range.
std::optional<std::int64_t> integer_value(Bytes values, std::uint16_t type, std::size_t i,
                                          bool little_endian);

/// One directory entry. `value_offset` is where its value lies: inside the entry when the value
/// fits in four bytes, else the offset the entry holds (not checked against the buffer).
struct Entry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint64_t size = 0; ///< bytes of the value; 0 for an unknown type
    std::uint64_t value_offset = 0;
};

/// Bytes a directory of `count` entries covers: count, entries and the next-directory offset.
constexpr std::uint64_t directory_size(std::uint64_t count) {
    return 2 + kEntrySize * count + 4;
}

/// Entry i of the directory at `ifd`; the caller made sure the directory lies in `b`.
Entry entry_at(Bytes b, std::uint64_t ifd, std::uint64_t i, bool little_endian);

/// Offset of the directory chained after the one at `ifd` of `count` entries.
std::uint64_t next_directory(Bytes b, std::uint64_t ifd, std::uint64_t count, bool little_endian);

/// Walks linked directories from `first`, depth first: each offset is read at most once and at
/// most `max_directories` are read, so cycles and fan-outs in hostile files end. `read(offset,
/// children)` reads one directory and appends the directories it leads to, in the order they are
/// to be read; it returns false to stop the walk.
template <class Read> void walk(std::uint64_t first, int max_directories, Read&& read) {
    std::vector<std::uint64_t> pending = {first};
    std::vector<std::uint64_t> seen, children;
    while (!pending.empty() && int(seen.size()) < max_directories) {
        const std::uint64_t at = pending.back();
        pending.pop_back();
        bool known = false;
        for (auto s : seen)
            known = known || s == at;
        if (known) continue;
        seen.push_back(at);
        children.clear();
        if (!read(at, children)) return;
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
}

} // namespace tiff_ifd
