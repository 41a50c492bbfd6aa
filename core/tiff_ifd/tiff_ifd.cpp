// Field types, byte order and entry decoding of TIFF directories.
#include "core/tiff_ifd/tiff_ifd.hpp"

#include <limits>

namespace tiff_ifd {

std::size_t type_size(std::uint16_t type) {
    switch (type) {
    case 1: // BYTE
    case 2: // ASCII
    case 6: // SBYTE
    case 7: // UNDEFINED
        return 1;
    case 3: // SHORT
    case 8: // SSHORT
        return 2;
    case 4:  // LONG
    case 9:  // SLONG
    case 11: // FLOAT
    case 13: // IFD
        return 4;
    case 5:  // RATIONAL
    case 10: // SRATIONAL
    case 12: // DOUBLE
    case 16: // LONG8
    case 17: // SLONG8
    case 18: // IFD8
        return 8;
    default:
        return 0;
    }
}

std::uint16_t read_u16(const std::uint8_t* p, bool le) {
    return le ? std::uint16_t(p[0] | p[1] << 8) : std::uint16_t(p[0] << 8 | p[1]);
}

std::uint32_t read_u32(const std::uint8_t* p, bool le) {
    return le ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                    std::uint32_t(p[3]) << 24
              : std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
                    p[3];
}

std::uint64_t read_u64(const std::uint8_t* p, bool le) {
    const std::uint64_t a = read_u32(p, le), b = read_u32(p + 4, le);
    return le ? b << 32 | a : a << 32 | b;
}

std::optional<std::int64_t> integer_value(Bytes values, std::uint16_t type, std::size_t i,
                                          bool le) {
    const std::size_t ts = type_size(type);
    if (ts == 0 || i >= values.size() / ts) return std::nullopt;
    const std::uint8_t* p = values.data() + i * ts;
    switch (type) {
    case 1:
    case 7:
        return p[0];
    case 6:
        return std::int8_t(p[0]);
    case 3:
        return read_u16(p, le);
    case 8:
        return std::int16_t(read_u16(p, le));
    case 4:
    case 13:
        return read_u32(p, le);
    case 9:
        return std::int32_t(read_u32(p, le));
    case 16:
    case 18: {
        const std::uint64_t v = read_u64(p, le);
        if (v > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(v);
    }
    case 17:
        return std::int64_t(read_u64(p, le));
    default:
        return std::nullopt;
    }
}

Entry entry_at(Bytes b, std::uint64_t ifd, std::uint64_t i, bool le) {
    const std::uint8_t* e = b.data() + ifd + 2 + kEntrySize * i;
    Entry out;
    out.tag = read_u16(e, le);
    out.type = read_u16(e + 2, le);
    out.count = read_u32(e + 4, le);
    out.size = std::uint64_t(out.count) * type_size(out.type);
    out.value_offset = out.size <= 4 ? ifd + 2 + kEntrySize * i + 8 : read_u32(e + 8, le);
    return out;
}

std::uint64_t next_directory(Bytes b, std::uint64_t ifd, std::uint64_t count, bool le) {
    return read_u32(b.data() + ifd + 2 + kEntrySize * count, le);
}

} // namespace tiff_ifd
