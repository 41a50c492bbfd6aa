// TIFF/EXIF directory reader used for orientation and camera metadata.
#include "core/image_source/exif.hpp"

#include <charconv>
#include <cstring>
#include <set>

namespace image_source {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::size_t kMaxEntries = 4096;
constexpr int kMaxIfds = 16;

std::size_t type_size(std::uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
    case 13:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

struct Reader {
    Bytes b;
    bool le;
    std::uint16_t u16(std::size_t p) const {
        return le ? std::uint16_t(b[p] | b[p + 1] << 8) : std::uint16_t(b[p] << 8 | b[p + 1]);
    }
    std::uint32_t u32(std::size_t p) const {
        return le ? std::uint32_t(b[p]) | std::uint32_t(b[p + 1]) << 8 |
                        std::uint32_t(b[p + 2]) << 16 | std::uint32_t(b[p + 3]) << 24
                  : std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 |
                        std::uint32_t(b[p + 2]) << 8 | b[p + 3];
    }
};

std::uint32_t raw_u32(const std::vector<std::uint8_t> &d, std::size_t p, bool le) {
    return le ? std::uint32_t(d[p]) | std::uint32_t(d[p + 1]) << 8 | std::uint32_t(d[p + 2]) << 16 |
                    std::uint32_t(d[p + 3]) << 24
              : std::uint32_t(d[p]) << 24 | std::uint32_t(d[p + 1]) << 16 |
                    std::uint32_t(d[p + 2]) << 8 | d[p + 3];
}

std::uint16_t raw_u16(const std::vector<std::uint8_t> &d, std::size_t p, bool le) {
    return le ? std::uint16_t(d[p] | d[p + 1] << 8) : std::uint16_t(d[p] << 8 | d[p + 1]);
}

// Reads one IFD into `out` under `dir`; returns the offsets of the sub-directories it points to.
void read_ifd(const Reader &r, std::uint32_t offset, ExifDir dir, ExifData &out,
              std::set<std::uint32_t> &visited, int &budget) {
    if (budget <= 0 || !visited.insert(offset).second) return;
    --budget;
    const std::size_t n = r.b.size();
    if (offset < 8 || std::size_t(offset) + 2 > n) return;
    const std::size_t count = r.u16(offset);
    if (count == 0 || count > kMaxEntries) return;
    if (std::size_t(offset) + 2 + count * 12 > n) return;
    std::vector<std::pair<std::uint32_t, ExifDir>> children;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t e = offset + 2 + i * 12;
        const std::uint16_t tag = r.u16(e);
        const std::uint16_t type = r.u16(e + 2);
        const std::uint32_t cnt = r.u32(e + 4);
        const std::size_t ts = type_size(type);
        if (ts == 0 || cnt == 0) continue;
        const std::uint64_t bytes = std::uint64_t(cnt) * ts;
        std::size_t at = e + 8;
        if (bytes > 4) {
            at = r.u32(e + 8);
            if (at > n || bytes > n - at) continue;
        }
        ExifField f;
        f.type = type;
        f.count = cnt;
        f.little_endian = r.le;
        f.data.assign(r.b.begin() + at, r.b.begin() + at + std::size_t(bytes));
        const std::optional<std::uint32_t> pointer = f.unsigned_integer(0);
        if (dir == ExifDir::Tiff && tag == 0x8769 && pointer)
            children.push_back({*pointer, ExifDir::Exif});
        if (dir == ExifDir::Tiff && tag == 0x8825 && pointer)
            children.push_back({*pointer, ExifDir::Gps});
        if (dir == ExifDir::Exif && tag == 0xA005 && pointer)
            children.push_back({*pointer, ExifDir::Interop});
        out.add(tag, dir, std::move(f));
    }
    for (auto [off, d] : children)
        read_ifd(r, off, d, out, visited, budget);
}

std::optional<ExifData> exif_in_jpeg(Bytes b) {
    std::size_t p = 2;
    while (p + 4 <= b.size()) {
        // Stray bytes between segments (and FF00) are skipped up to the next marker, as the
        // JPEG decoder itself does, so that EXIF behind them is still found.
        if (b[p] != 0xFF) {
            ++p;
            continue;
        }
        const std::uint8_t code = b[p + 1];
        if (code == 0xFF) {
            ++p;
            continue;
        }
        if (code == 0x00) {
            p += 2;
            continue;
        }
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            p += 2;
            continue;
        }
        if (code == 0xDA || code == 0xD9) return std::nullopt;
        const std::size_t len = std::size_t(b[p + 2]) << 8 | b[p + 3];
        if (len < 2 || p + 2 + len > b.size()) return std::nullopt;
        if (code == 0xE1 && len >= 8 && std::memcmp(b.data() + p + 4, "Exif\0\0", 6) == 0) {
            auto d = parse_tiff_exif(b.subspan(p + 10, len - 8));
            if (d) return d;
        }
        p += 2 + len;
    }
    return std::nullopt;
}

std::optional<ExifData> exif_in_png(Bytes b) {
    std::size_t p = 8;
    while (p + 12 <= b.size()) {
        const std::uint32_t len = std::uint32_t(b[p]) << 24 | std::uint32_t(b[p + 1]) << 16 |
                                  std::uint32_t(b[p + 2]) << 8 | b[p + 3];
        if (len > b.size() - p - 12) return std::nullopt;
        if (std::memcmp(b.data() + p + 4, "eXIf", 4) == 0)
            return parse_tiff_exif(b.subspan(p + 8, len));
        if (std::memcmp(b.data() + p + 4, "IDAT", 4) == 0 ||
            std::memcmp(b.data() + p + 4, "IEND", 4) == 0) {
            // eXIf may follow IDAT in some writers; keep walking until IEND.
            if (std::memcmp(b.data() + p + 4, "IEND", 4) == 0) return std::nullopt;
        }
        p += 12 + std::size_t(len);
    }
    return std::nullopt;
}

std::optional<ExifData> exif_in_webp(Bytes b) {
    std::size_t p = 12;
    while (p + 8 <= b.size()) {
        const std::uint32_t len = std::uint32_t(b[p + 4]) | std::uint32_t(b[p + 5]) << 8 |
                                  std::uint32_t(b[p + 6]) << 16 | std::uint32_t(b[p + 7]) << 24;
        if (len > b.size() - p - 8) return std::nullopt;
        if (std::memcmp(b.data() + p, "EXIF", 4) == 0) {
            Bytes payload = b.subspan(p + 8, len);
            if (payload.size() >= 6 && std::memcmp(payload.data(), "Exif\0\0", 6) == 0)
                payload = payload.subspan(6);
            return parse_tiff_exif(payload);
        }
        p += 8 + std::size_t(len) + (len & 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> ExifField::integer(std::size_t i) const {
    if (i >= size()) return std::nullopt;
    switch (type) {
    case kByte:
    case kUndefined:
        return data[i];
    case kSByte:
        return std::int8_t(data[i]);
    case kShort:
        return raw_u16(data, 2 * i, little_endian);
    case kSShort:
        return std::int16_t(raw_u16(data, 2 * i, little_endian));
    case kLong:
    case kIfd:
        return raw_u32(data, 4 * i, little_endian);
    case kSLong:
        return std::int32_t(raw_u32(data, 4 * i, little_endian));
    default:
        return std::nullopt;
    }
}

std::optional<std::uint32_t> ExifField::unsigned_integer(std::size_t i) const {
    if (type == kUndefined) return std::nullopt;
    const auto v = integer(i);
    if (!v || *v < 0) return std::nullopt;
    return std::uint32_t(*v);
}

std::optional<std::pair<std::int64_t, std::int64_t>> ExifField::rational(std::size_t i) const {
    if ((type != kRational && type != kSRational) || i >= size()) return std::nullopt;
    const std::uint32_t n = raw_u32(data, 8 * i, little_endian);
    const std::uint32_t d = raw_u32(data, 8 * i + 4, little_endian);
    if (type == kRational) return std::pair<std::int64_t, std::int64_t>{n, d};
    if (type == kSRational)
        return std::pair<std::int64_t, std::int64_t>{std::int32_t(n), std::int32_t(d)};
    return std::nullopt;
}

std::size_t ExifField::size() const {
    const std::size_t ts = type_size(type);
    return ts == 0 ? 0 : data.size() / ts;
}

const ExifField *ExifData::find(std::uint16_t tag, ExifDir dir) const {
    auto it = fields_.find({int(dir), tag});
    return it == fields_.end() ? nullptr : &it->second;
}

void ExifData::add(std::uint16_t tag, ExifDir dir, ExifField field) {
    fields_.emplace(std::pair<int, std::uint16_t>{int(dir), tag}, std::move(field));
}

std::optional<ExifData> parse_tiff_exif(Bytes tiff) {
    if (tiff.size() < 8) return std::nullopt;
    bool le;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        le = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        le = false;
    else
        return std::nullopt;
    Reader r{tiff, le};
    const std::uint16_t magic = r.u16(2);
    if (magic != 42 && magic != 0x55 && magic != 0x4F52 && magic != 0x5352) return std::nullopt;
    ExifData out;
    std::set<std::uint32_t> visited;
    int budget = kMaxIfds;
    read_ifd(r, r.u32(4), ExifDir::Tiff, out, visited, budget);
    if (out.empty()) return std::nullopt;
    return out;
}

std::optional<ExifData> read_exif(Bytes b) {
    if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) return exif_in_jpeg(b);
    if (b.size() >= 8 && ((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
        return parse_tiff_exif(b);
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0) return exif_in_png(b);
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 &&
        std::memcmp(b.data() + 8, "WEBP", 4) == 0) {
        return exif_in_webp(b);
    }
    if (b.size() >= 92 && std::memcmp(b.data(), "FUJIFILM", 8) == 0) {
        // The RAF header points at a JPEG that carries the EXIF.
        const std::size_t off =
            std::size_t(b[84]) << 24 | std::size_t(b[85]) << 16 | std::size_t(b[86]) << 8 | b[87];
        const std::size_t len =
            std::size_t(b[88]) << 24 | std::size_t(b[89]) << 16 | std::size_t(b[90]) << 8 | b[91];
        if (off < b.size() && len <= b.size() - off && len >= 4 && b[off] == 0xFF &&
            b[off + 1] == 0xD8) {
            return exif_in_jpeg(b.subspan(off, len));
        }
    }
    return std::nullopt;
}

std::string shortest_decimal(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return "NaN";
    return std::string(buf, res.ptr);
}

std::string exif_display(const ExifField &f, std::uint16_t tag) {
    if (f.type == kAscii) {
        std::string s;
        for (auto c : f.data)
            if (c != 0) s.push_back(char(c));
        return s;
    }
    if (f.type == kRational || f.type == kSRational) {
        auto r = f.rational(0);
        if (!r) return {};
        const auto [n, d] = *r;
        if (tag == 0x829A && n < d && n != 0) return "1/" + shortest_decimal(double(d) / double(n));
        std::string out;
        for (std::size_t i = 0; i < f.size(); ++i) {
            auto ri = f.rational(i);
            if (i) out += ", ";
            out += shortest_decimal(double(ri->first) / double(ri->second));
        }
        return out;
    }
    if (f.type == kFloat || f.type == kDouble) {
        std::string out;
        for (std::size_t i = 0; i < f.size(); ++i) {
            double v;
            if (f.type == kFloat) {
                std::uint32_t bits = raw_u32(f.data, 4 * i, f.little_endian);
                float fv;
                std::memcpy(&fv, &bits, 4);
                v = fv;
            } else {
                std::uint64_t hi = raw_u32(f.data, 8 * i, f.little_endian);
                std::uint64_t lo = raw_u32(f.data, 8 * i + 4, f.little_endian);
                std::uint64_t bits = f.little_endian ? (lo << 32 | hi) : (hi << 32 | lo);
                std::memcpy(&v, &bits, 8);
            }
            if (i) out += ", ";
            out += shortest_decimal(v);
        }
        return out;
    }
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(*f.integer(i));
    }
    return out;
}

} // namespace image_source
