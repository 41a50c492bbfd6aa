// TIFF/EXIF directory reader used for orientation and camera metadata.
#include "core/image_source/exif.hpp"
#include "core/image_source/png_chunks.hpp"

#include "core/tiff_ifd/tiff_ifd.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace image_source {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Finds the EXIF block in a photo container and reads its TIFF directories into an ExifData keyed
// by directory and tag. read_exif recognises the container by its leading bytes; the JPEG, PNG,
// WebP and RAF routes locate the block and pass it to parse_tiff_exif, which plain TIFF data
// reaches directly. There tiff_ifd::walk visits the directories and read_ifd copies out each
// field's bytes, so the result does not depend on the input buffer. Values keep the file's byte
// order until the ExifField accessors decode them. Malformed input yields nothing or fewer fields.
constexpr std::size_t kMaxEntries = 4096;
constexpr int kMaxIfds = 16;

// Reads the directory at `offset` into `out` under `dir`; appends the sub-directories it points
// to (EXIF, GPS, interoperability) to `children`.
void read_ifd(Bytes b, bool le, std::uint64_t offset, ExifDir dir, ExifData& out,
              std::vector<std::pair<std::uint64_t, ExifDir>>& children) {
    const std::size_t n = b.size();
    // Offsets count from the start of the TIFF block, whose first 8 bytes are its header, so no
    // directory can begin earlier.
    if (offset < 8 || offset + 2 > n) return;
    const std::size_t count = tiff_ifd::read_u16(b.data() + offset, le);
    if (count == 0 || count > kMaxEntries) return;
    // A directory whose entry table runs past the end is dropped whole instead of being read up to
    // the cut.
    if (offset + 2 + count * tiff_ifd::kEntrySize > n) return;
    for (std::size_t i = 0; i < count; ++i) {
        const tiff_ifd::Entry e = tiff_ifd::entry_at(b, offset, i, le);
        if (e.size == 0) continue;
        // Compared by subtraction so that a huge size cannot wrap the sum: with n = 1000, offset
        // 990 and size 20, 20 > 10 skips the entry. Only this entry is lost; the rest of the
        // directory is still read.
        if (e.value_offset > n || e.size > n - e.value_offset) continue;
        ExifField f;
        f.type = e.type;
        f.count = e.count;
        f.little_endian = le;
        f.data.assign(b.begin() + e.value_offset, b.begin() + (e.value_offset + e.size));
        const std::optional<std::uint32_t> pointer = f.unsigned_integer(0);
        // Sub-directories are followed only from their proper parent: EXIF and GPS from the TIFF
        // directory, interoperability from the EXIF one. The same tag elsewhere is just a field.
        // The link to a next directory after the entries is not read, so tags under ExifDir::Tiff
        // come from the first directory alone.
        if (dir == ExifDir::Tiff && e.tag == 0x8769 && pointer)
            children.push_back({*pointer, ExifDir::Exif});
        if (dir == ExifDir::Tiff && e.tag == 0x8825 && pointer)
            children.push_back({*pointer, ExifDir::Gps});
        if (dir == ExifDir::Exif && e.tag == 0xA005 && pointer)
            children.push_back({*pointer, ExifDir::Interop});
        // Must come last, as it moves the field that the pointer was read from. Pointer tags are
        // stored as fields too.
        out.add(e.tag, dir, std::move(f));
    }
}

std::optional<ExifData> exif_in_jpeg(Bytes b) {
    // Starts behind the two-byte start marker, which read_exif has already checked.
    std::size_t p = 2;
    while (p + 4 <= b.size()) {
        // Stray bytes between segments (and FF00) are skipped up to the next marker, as the
        // JPEG decoder itself does, so that EXIF behind them is still found.
        if (b[p] != 0xFF) {
            ++p;
            continue;
        }
        const std::uint8_t code = b[p + 1];
        // Several FF bytes may precede a marker code. Stepping by one lets the last of them pair
        // up with the code.
        if (code == 0xFF) {
            ++p;
            continue;
        }
        if (code == 0x00) {
            p += 2;
            continue;
        }
        // These markers stand alone without a length; taking the next two bytes as one would throw
        // the scan off.
        if (code == 0xD8 || code == 0x01 || (code >= 0xD0 && code <= 0xD7)) {
            p += 2;
            continue;
        }
        // The search ends where compressed data or the end of the image begins, since no segment
        // headers can be followed past that point.
        if (code == 0xDA || code == 0xD9) return std::nullopt;
        // The big-endian length counts its own two bytes but not the marker, so 2 is the smallest
        // valid value and a segment of length 16 takes up 18 bytes.
        const std::size_t len = std::size_t(b[p + 2]) << 8 | b[p + 3];
        if (len < 2 || p + 2 + len > b.size()) return std::nullopt;
        // Two length bytes and the six-byte signature make 8, so the TIFF block starts at p + 10
        // and is len - 8 bytes long. If it does not parse, the scan goes on to later segments.
        if (code == 0xE1 && len >= 8 && std::memcmp(b.data() + p + 4, "Exif\0\0", 6) == 0) {
            auto d = parse_tiff_exif(b.subspan(p + 10, len - 8));
            if (d) return d;
        }
        p += 2 + len;
    }
    return std::nullopt;
}

// Raw profiles above this size are not read (an EXIF block holds at most 64 KB in a JPEG).
constexpr std::size_t kMaxRawProfile = 4u << 20;

/// The bytes of an image tool's raw profile text: a blank line, the profile's name, its byte
/// count, then hex digits across lines; nothing when the digits are short, odd or not hex.
std::optional<std::vector<std::uint8_t>> raw_profile_bytes(std::string_view text) {
    // `at` is the start of the current line. A blank line, the line "exif", the line "3" and then
    // "4d4d00" give the bytes 4D 4D 00.
    std::size_t at = 0;
    for (int line = 0; line < 3; ++line) { // "", the name, the count
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return std::nullopt;
        if (line == 2) {
            const std::string_view count_text = text.substr(at, end - at);
            std::size_t count = 0;
            // The count may be padded with leading spaces, which std::from_chars does not skip by
            // itself.
            const auto digits = count_text.find_first_not_of(' ');
            if (digits == std::string_view::npos) return std::nullopt;
            const auto [ptr, ec] = std::from_chars(count_text.data() + digits,
                                                   count_text.data() + count_text.size(), count);
            // The count is bounded before the reserve, so a damaged number cannot cause a huge
            // allocation.
            if (ec != std::errc() || count == 0 || count > kMaxRawProfile) return std::nullopt;
            std::vector<std::uint8_t> out;
            out.reserve(count);
            // Holds the first digit of a pair, or -1 between pairs. It survives white space, so a
            // pair split by a line break still forms one byte.
            int high = -1;
            for (const char c : text.substr(end + 1)) {
                int v = -1;
                if (c >= '0' && c <= '9') v = c - '0';
                else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
                else if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
                else return std::nullopt;
                if (high < 0) {
                    high = v;
                    continue;
                }
                out.push_back(std::uint8_t(high << 4 | v));
                high = -1;
                // Reading stops at the declared count and ignores what follows; running out of
                // digits first yields nothing.
                if (out.size() == count) return out;
            }
            return std::nullopt;
        }
        at = end + 1;
    }
    return std::nullopt;
}

/// The EXIF of a "Raw profile type exif" text chunk (tEXt, zTXt or iTXt); nothing for another
/// keyword or a broken chunk.
std::optional<ExifData> exif_in_png_text(std::string_view type, Bytes d) {
    static constexpr std::string_view kKeys[] = {"Raw profile type exif", "Raw profile type APP1"};
    const auto* zero = static_cast<const std::uint8_t*>(std::memchr(d.data(), 0, d.size()));
    if (!zero) return std::nullopt;
    const std::string_view key(reinterpret_cast<const char*>(d.data()), std::size_t(zero - d.data()));
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) return std::nullopt;
    // Skips the keyword and its terminating zero.
    Bytes rest = d.subspan(key.size() + 1);
    bool compressed = type == "zTXt";
    if (type == "zTXt") {
        // The byte after the keyword is the compression method; only 0, zlib's deflate, is
        // accepted.
        if (rest.empty() || rest[0] != 0) return std::nullopt;
        rest = rest.subspan(1);
    } else if (type == "iTXt") {
        // Compression flag and method, then the language tag and the translated keyword.
        if (rest.size() < 2 || rest[1] != 0) return std::nullopt;
        compressed = rest[0] == 1;
        rest = rest.subspan(2);
        // Each pass drops one zero-terminated string, leaving `rest` at the text itself.
        for (int skip = 0; skip < 2; ++skip) {
            const auto* end = static_cast<const std::uint8_t*>(std::memchr(rest.data(), 0, rest.size()));
            if (!end) return std::nullopt;
            rest = rest.subspan(std::size_t(end - rest.data()) + 1);
        }
    }
    // Declared outside the branch because `rest` points into this buffer until the hex digits have
    // been read.
    std::optional<std::vector<std::uint8_t>> inflated;
    if (compressed) {
        // Hex text takes two characters per byte, so the limit on the inflated size is twice that
        // of a profile, with a little room for the lines ahead of the digits.
        inflated = inflate_zlib(rest, 2 * kMaxRawProfile + 64);
        if (!inflated) return std::nullopt;
        rest = *inflated;
    }
    auto bytes = raw_profile_bytes(std::string_view(reinterpret_cast<const char*>(rest.data()), rest.size()));
    if (!bytes) return std::nullopt;
    Bytes tiff = *bytes;
    // TIFF offsets count from the byte-order mark, so an "Exif" signature in front has to be cut
    // off before parsing.
    if (tiff.size() >= 6 && std::memcmp(tiff.data(), "Exif\0\0", 6) == 0) tiff = tiff.subspan(6);
    return parse_tiff_exif(tiff);
}

std::optional<ExifData> exif_in_png(Bytes b) {
    // An eXIf chunk wins; the text form is what image tools wrote before it existed.
    std::optional<ExifData> from_text;
    for (const PngChunk& c : png_chunks(b)) {
        // Returns at once, whatever the parse gives, even if a text chunk before it has already
        // supplied EXIF.
        if (c.type == "eXIf") return parse_tiff_exif(c.data);
        // The first text chunk that yields EXIF is kept, and later ones are no longer parsed.
        if (!from_text && (c.type == "tEXt" || c.type == "zTXt" || c.type == "iTXt"))
            from_text = exif_in_png_text(c.type, c.data);
    }
    return from_text;
}

std::optional<ExifData> exif_in_webp(Bytes b) {
    // Skips "RIFF", the file size and "WEBP", which read_exif has checked.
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
        // RIFF pads chunks to an even length: a 5-byte payload advances by 8 + 5 + 1 = 14.
        p += 8 + std::size_t(len) + (len & 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::int64_t> ExifField::integer(std::size_t i) const {
    return tiff_ifd::integer_value(data, type, i, little_endian);
}

// Values that do not fit give nothing instead of wrapping, so a stored -1 is never taken for the
// offset 4294967295. Undefined-type fields are refused before any decoding.
std::optional<std::uint32_t> ExifField::unsigned_integer(std::size_t i) const {
    if (type == kUndefined) return std::nullopt;
    const auto v = integer(i);
    if (!v || *v < 0 || *v > std::int64_t(UINT32_MAX)) return std::nullopt;
    return std::uint32_t(*v);
}

std::optional<std::pair<std::int64_t, std::int64_t>> ExifField::rational(std::size_t i) const {
    // The check against size() ensures that all 8 bytes of pair `i` are present. A zero
    // denominator is passed on as stored.
    if ((type != kRational && type != kSRational) || i >= size()) return std::nullopt;
    const std::uint32_t n = tiff_ifd::read_u32(data.data() + 8 * i, little_endian);
    const std::uint32_t d = tiff_ifd::read_u32(data.data() + 8 * i + 4, little_endian);
    if (type == kRational) return std::pair<std::int64_t, std::int64_t>{n, d};
    // The casts restore the sign: 0xFFFFFFFF becomes -1.
    if (type == kSRational)
        return std::pair<std::int64_t, std::int64_t>{std::int32_t(n), std::int32_t(d)};
    return std::nullopt;
}

// Counts whole elements from the bytes actually held, not from the `count` field. A type without a
// known size gives 0, which also avoids dividing by zero.
std::size_t ExifField::size() const {
    const std::size_t ts = tiff_ifd::type_size(type);
    return ts == 0 ? 0 : data.size() / ts;
}

// The pointer refers into this ExifData and must not be used after it is gone.
const ExifField* ExifData::find(std::uint16_t tag, ExifDir dir) const {
    auto it = fields_.find({int(dir), tag});
    return it == fields_.end() ? nullptr : &it->second;
}

void ExifData::add(std::uint16_t tag, ExifDir dir, ExifField field) {
    // emplace does not overwrite, so the first of several fields with the same directory and tag
    // is kept.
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
    // Read in the byte order just determined, so 42 is recognised in both. Three other values are
    // accepted as well.
    const std::uint16_t magic = tiff_ifd::read_u16(tiff.data() + 2, le);
    if (magic != 42 && magic != 0x55 && magic != 0x4F52 && magic != 0x5352) return std::nullopt;
    ExifData out;
    // The walk hands out offsets only; the directory each one is read as travels beside it.
    std::vector<std::pair<std::uint64_t, ExifDir>> dirs = {
        {tiff_ifd::read_u32(tiff.data() + 4, le), ExifDir::Tiff}};
    std::vector<std::pair<std::uint64_t, ExifDir>> found;
    tiff_ifd::walk(dirs.front().first, kMaxIfds,
                   [&](std::uint64_t at, std::vector<std::uint64_t>& children) {
                       ExifDir dir = ExifDir::Tiff;
                       // Finds which kind of directory this offset was listed as. The first match
                       // wins, so an offset listed twice keeps its first kind.
                       for (auto& [off, d] : dirs) {
                           if (off == at) {
                               dir = d;
                               break;
                           }
                       }
                       // The vector is reused between visits; without clearing it, children of
                       // earlier directories would be queued again.
                       found.clear();
                       read_ifd(tiff, le, at, dir, out, found);
                       for (auto& c : found) {
                           // Both lists need the offset: `children` makes the walk visit it, and
                           // `dirs` tells that visit how to read it.
                           dirs.push_back(c);
                           children.push_back(c.first);
                       }
                       return true;
                   });
    // A valid header without a single readable field counts as no EXIF, which lets exif_in_jpeg
    // try a later segment.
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
        // The offset is checked first so that the subtraction cannot wrap, and the minimum length
        // of 4 makes both marker bytes readable.
        if (off < b.size() && len <= b.size() - off && len >= 4 && b[off] == 0xFF &&
            b[off + 1] == 0xD8) {
            return exif_in_jpeg(b.subspan(off, len));
        }
    }
    return std::nullopt;
}

// Writes the fewest digits that read back as the same double, without an exponent: 2.8 gives "2.8"
// and 50.0 gives "50". The largest finite double has 309 digits before the point, so the buffer is
// long enough.
std::string shortest_decimal(double v) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    if (res.ec != std::errc()) return "NaN";
    return std::string(buf, res.ptr);
}

std::string exif_display(const ExifField& f, std::uint16_t tag) {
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
        // Exposure times under a second are shown as fractions: 10/2500 gives 2500 / 10 = 250, so
        // "1/250". Zero is left out because it would become the divisor.
        if (tag == 0x829A && n < d && n != 0) return "1/" + shortest_decimal(double(d) / double(n));
        std::string out;
        // Each element is shown as a quotient: 24/1, 70/1, 28/10 gives "24, 70, 2.8". The index
        // stays below size(), so rational(i) has a value.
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
                // The bits are read as an integer to settle the byte order, then copied into a
                // float. Widening to double is exact, so 2.5 prints as "2.5", but the float
                // nearest 0.1 prints as "0.10000000149011612".
                std::uint32_t bits = tiff_ifd::read_u32(f.data.data() + 4 * i, f.little_endian);
                float fv;
                std::memcpy(&fv, &bits, 4);
                v = fv;
            } else {
                const std::uint64_t bits =
                    tiff_ifd::read_u64(f.data.data() + 8 * i, f.little_endian);
                std::memcpy(&v, &bits, 8);
            }
            if (i) out += ", ";
            out += shortest_decimal(v);
        }
        return out;
    }
    // What remains is shown as whole numbers. A type of unknown size has size() 0, so the loop
    // does not run and the text is empty.
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(*f.integer(i));
    }
    return out;
}

} // namespace image_source
