// Camera metadata from EXIF: choice of the EXIF source by container, then field by field.
#include "core/image_source/metadata.hpp"

#include "core/image_source/decode.hpp"
#include "core/image_source/exposure_format.hpp"
#include "core/psd/psd.hpp"

#include <cmath>

namespace image_source {
namespace {

// Turns a photo's EXIF into a PhotoMeta in two stages. metadata_from_bytes finds the EXIF by
// container and wraps the parsed result in a lookup by tag and directory; meta_from_fields then
// fills the record through that lookup alone and knows nothing of the container. Text is cleaned
// by field_text, and capture times also pass through normalize_exif_datetime and with_subsec. The
// lookup hands out pointers into the parsed data, which it keeps alive by shared ownership. A
// field that is missing or rejected leaves its member empty without stopping the rest.
bool is_space(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The result is a view into the argument, so the text behind `s` must outlive it. Pure white space
// comes back empty, which the callers treat as no value.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && is_space(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto c = std::uint8_t(in[i]);
        std::size_t len = 0;
        std::uint32_t min = 0;
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        // The high bits of the lead byte give the sequence length, and `min` is the smallest code
        // point that needs that length. A byte that fits no pattern, such as a lone 0x80, leaves
        // len at 0 and is rejected below.
        if ((c >> 5) == 6) {
            len = 2;
            min = 0x80;
        } else if ((c >> 4) == 14) {
            len = 3;
            min = 0x800;
        } else if ((c >> 3) == 30) {
            len = 4;
            min = 0x10000;
        }
        bool ok = len != 0 && i + len <= in.size();
        std::uint32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto cc = std::uint8_t(in[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values above U+10FFFF are refused although their bytes
        // are well shaped: C0 80 decodes to 0, below the minimum 0x80.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Only one byte is consumed, so valid text right after a broken sequence survives: C3
            // 41 gives U+FFFD and then A.
            ++i;
        }
    }
    return out;
}

// Cleans one field into text, or gives nothing if it is absent or blank. ASCII data is split at
// NUL bytes and the first part that is not blank wins; other types go through exif_display, whose
// text loses outer white space and then outer double quotes.
std::optional<std::string> field_text(const FieldLookup &lookup, std::uint16_t tag, ExifDir dir) {
    const ExifField *f = lookup(tag, dir);
    if (!f) return std::nullopt;
    if (f->type == kAscii) {
        std::string_view all(reinterpret_cast<const char *>(f->data.data()), f->data.size());
        std::size_t start = 0;
        // After a trailing NUL `start` equals the size; the part is then empty and the failed
        // search for a NUL ends the loop.
        while (start <= all.size()) {
            const std::size_t nul = all.find('\0', start);
            const std::string_view part =
                all.substr(start, nul == std::string_view::npos ? all.npos : nul - start);
            const std::string text = utf8_lossy(part);
            const std::string_view t = trim(text);
            if (!t.empty()) return std::string(t);
            if (nul == std::string_view::npos) break;
            start = nul + 1;
        }
        return std::nullopt;
    }
    const std::string display = exif_display(*f, tag);
    std::string_view t = trim(display);
    while (!t.empty() && t.front() == '"')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == '"')
        t.remove_suffix(1);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::optional<std::uint32_t> first_integer(const FieldLookup &lookup, std::uint16_t tag,
                                          ExifDir dir) {
    const ExifField *f = lookup(tag, dir);
    if (!f) return std::nullopt;
    return f->unsigned_integer(0);
}

std::size_t utf8_length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

/// The value of a field of one or more decimal digits; nothing otherwise.
std::optional<int> digits_value(std::string_view s) {
    // More than four digits are refused, which also keeps `v` at 9999 or below.
    if (s.empty() || s.size() > 4) return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

/// Whether year, month and day name a real day and a leading "HH:MM:SS" of `rest` a real time;
/// a camera with an unset clock writes zeros, a broken one second 70.
bool real_moment(const std::string_view (&date)[3], std::string_view rest) {
    const auto year = digits_value(date[0]), month = digits_value(date[1]),
               day = digits_value(date[2]);
    if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1)
        return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    if (*day > days[*month - 1] + (*month == 2 && leap ? 1 : 0)) return false;
    // A rest that does not begin in this shape is not judged, so "10:20" passes as it stands.
    if (rest.size() < 8 || rest[2] != ':' || rest[5] != ':') return true;
    const auto hour = digits_value(rest.substr(0, 2)), minute = digits_value(rest.substr(3, 2)),
               second = digits_value(rest.substr(6, 2));
    if (!hour || !minute || !second) return true;
    if (*hour == 24) return *minute == 0 && *second == 0;
    return *hour < 24 && *minute < 60 && *second < 60;
}

/// The ISO text of `tag`; nothing for a LONG of all ones, which a broken writer leaves where it
/// had no value.
std::optional<std::string> iso_text(const FieldLookup &lookup, std::uint16_t tag) {
    // Has to come before field_text, which would turn the all-ones value into ordinary text.
    if (const ExifField *f = lookup(tag, ExifDir::Exif))
        if (f->unsigned_integer(0) == 0xFFFFFFFFu) return std::nullopt;
    return field_text(lookup, tag, ExifDir::Exif);
}

// The lambda owns a share of the data, so the field pointers it hands out stay valid as long as a
// copy of the lookup exists.
FieldLookup single_set(std::shared_ptr<const ExifData> data) {
    return [data](std::uint16_t tag, ExifDir dir) { return data->find(tag, dir); };
}

} // namespace

std::optional<std::string> normalize_exif_datetime(std::string_view text) {
    const std::string_view t = trim(text);
    const std::size_t space = t.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view date = t.substr(0, space), rest = t.substr(space + 1);
    std::string_view parts[3];
    std::size_t count = 0, start = 0;
    while (true) {
        const std::size_t colon = date.find(':', start);
        const std::string_view part =
            date.substr(start, colon == std::string_view::npos ? date.npos : colon - start);
        // Parts past the third are counted but not stored, so 2024:05:01:07 is refused by the
        // count instead of being written outside the array.
        if (count < 3) parts[count] = part;
        ++count;
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    if (count != 3 || utf8_length(parts[0]) != 4) return std::nullopt;
    if (!real_moment(parts, rest)) return std::nullopt;
    // 2024:05:01 10:20:30 becomes 2024-05-01T10:20:30; whatever follows the first space is copied
    // unchanged.
    std::string out;
    out.append(parts[0])
        .append("-")
        .append(parts[1])
        .append("-")
        .append(parts[2])
        .append("T")
        .append(rest);
    return out;
}

std::string with_subsec(std::string time, std::optional<std::string_view> sub) {
    if (!sub) return time;
    const std::string_view s = trim(*sub);
    std::size_t n = 0;
    // Only leading digits are taken: "12a" adds .12, while "a12" adds nothing. A time that already
    // holds a dot is returned as it came, so it never gets two fractions.
    while (n < s.size() && s[n] >= '0' && s[n] <= '9')
        ++n;
    if (n == 0 || time.find('.') != std::string::npos) return time;
    return time + "." + std::string(s.substr(0, n));
}

std::optional<float> gps_coord(const FieldLookup &lookup, std::uint16_t value_tag,
                               std::uint16_t ref_tag) {
    const ExifField *f = lookup(value_tag, ExifDir::Gps);
    // The loop below dereferences rational(i) for 0 to 2 without a test and relies on this check.
    if (!f || f->type != kRational || f->size() < 3) return std::nullopt;
    double parts[3];
    for (int i = 0; i < 3; ++i) {
        const auto [n, d] = *f->rational(std::size_t(i));
        parts[i] = double(n) / double(d);
    }
    // Degrees, minutes and seconds: 48, 30 and 36 give 48 + 0.5 + 0.01 = 48.51.
    const double degrees = parts[0] + parts[1] / 60.0 + parts[2] / 3600.0;
    float result = float(degrees);
    // Without a reference the value keeps its sign. The letters are searched for anywhere in the
    // display text, so quotes around them do not matter.
    if (const ExifField *ref = lookup(ref_tag, ExifDir::Gps)) {
        const std::string text = exif_display(*ref, ref_tag);
        if (text.find('S') != std::string::npos || text.find('W') != std::string::npos)
            result = -result;
    }
    return result;
}

PhotoMeta meta_from_fields(const FieldLookup &lookup) {
    PhotoMeta m;
    if (const ExifField *f = lookup(0x920A, ExifDir::Exif)) {
        if (auto r = f->rational(0))
            m.focal_mm = normalize_focal_mm(double(r->first) / double(r->second));
    }
    // The choice between the two dates depends on whether 0x9003 yields text, not on whether that
    // text is a real date. If it has text that fails normalisation, captured_at stays empty and
    // 0x0132 is not tried. Each date has its own fraction tag, 0x9291 or 0x9290.
    if (auto dto = field_text(lookup, 0x9003, ExifDir::Exif)) {
        if (auto t = normalize_exif_datetime(*dto)) {
            auto sub = field_text(lookup, 0x9291, ExifDir::Exif);
            m.captured_at =
                with_subsec(*t, sub ? std::optional<std::string_view>(*sub) : std::nullopt);
        }
    } else if (auto dt = field_text(lookup, 0x0132, ExifDir::Tiff)) {
        if (auto t = normalize_exif_datetime(*dt)) {
            auto sub = field_text(lookup, 0x9290, ExifDir::Exif);
            m.captured_at =
                with_subsec(*t, sub ? std::optional<std::string_view>(*sub) : std::nullopt);
        }
    }
    m.lat = gps_coord(lookup, 0x0002, 0x0001);
    m.lon = gps_coord(lookup, 0x0004, 0x0003);
    m.camera_make = field_text(lookup, 0x010F, ExifDir::Tiff);
    m.camera_model = field_text(lookup, 0x0110, ExifDir::Tiff);
    m.camera_serial = field_text(lookup, 0xA431, ExifDir::Exif);
    // The TIFF directory's 0xC62F is asked only when the Exif directory gave no serial text.
    if (!m.camera_serial) m.camera_serial = field_text(lookup, 0xC62F, ExifDir::Tiff);
    m.lens = field_text(lookup, 0xA434, ExifDir::Exif);
    m.iso = iso_text(lookup, 0x8827);
    if (!m.iso) m.iso = iso_text(lookup, 0x8833);
    m.aperture = field_text(lookup, 0x829D, ExifDir::Exif);
    m.shutter_speed = field_text(lookup, 0x829A, ExifDir::Exif);
    if (auto o = first_integer(lookup, 0x0112, ExifDir::Tiff)) m.orientation = std::uint16_t(*o);
    if (auto r = first_integer(lookup, 0x4746, ExifDir::Tiff))
        m.rating = std::min<std::int32_t>(std::int32_t(*r), 5);
    return m;
}

PhotoMeta metadata_from_bytes(Bytes bytes, const std::filesystem::path &path) {
    // CR3: three TIFF structures in boxes, one per directory.
    std::optional<ExifData> cmt[3];
    const std::uint32_t tags[3] = {fourcc("CMT1"), fourcc("CMT2"), fourcc("CMT4")};
    bool any = false;
    for (int i = 0; i < 3; ++i) {
        if (auto box = cr3_cmt_box(bytes, tags[i])) {
            cmt[i] = parse_tiff_exif(bytes.subspan(box->start, box->size()));
            // One readable structure is enough to take the branch below; if none parses, the
            // choice falls to the file's extension.
            any = any || cmt[i].has_value();
        }
    }
    if (any) {
        // Shared because std::function needs a copyable callable; copies of the lookup then point
        // at the same three sets.
        auto sets = std::make_shared<std::array<std::optional<ExifData>, 3>>(
            std::array<std::optional<ExifData>, 3>{std::move(cmt[0]), std::move(cmt[1]),
                                                   std::move(cmt[2])});
        return meta_from_fields([sets](std::uint16_t tag, ExifDir dir) -> const ExifField * {
            const int i = dir == ExifDir::Tiff   ? 0
                          : dir == ExifDir::Exif ? 1
                          : dir == ExifDir::Gps  ? 2
                                                 : -1;
            if (i < 0 || !(*sets)[std::size_t(i)]) return nullptr;
            // Each structure is a TIFF of its own with its fields in its own main directory, so an
            // Exif query becomes a Tiff query on set 1.
            return (*sets)[std::size_t(i)]->find(tag, ExifDir::Tiff);
        });
    }

    const std::string e = ext_of(path);
    std::optional<ExifData> data;
    if (is_raw_ext(e)) {
        // The embedded JPEG is asked first; the RAW file's own EXIF is read only when there is no
        // preview or the preview has no readable EXIF.
        if (auto preview = largest_embedded_jpeg(bytes)) data = read_exif(*preview);
        if (!data) data = read_exif(bytes);
    } else if (is_psd_ext(e)) {
        if (auto span = psd::exif_bytes(bytes))
            data = parse_tiff_exif(bytes.subspan(span->offset, span->size));
    } else {
        data = read_exif(bytes);
    }
    if (!data) return PhotoMeta{};
    return meta_from_fields(single_set(std::make_shared<const ExifData>(std::move(*data))));
}

} // namespace image_source
