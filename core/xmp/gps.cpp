// GPS positions in XMP: the "degrees,minutes" coordinate text with its hemisphere letter.
#include "core/xmp/gps.hpp"

#include "core/common/text.hpp"
#include "core/xmp/packet.hpp"
#include "core/xmp/text_util.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace xmp {

namespace {

// Converts between signed decimal degrees and the text form, in both directions. Reading goes from
// file to packet, then to the two property texts and their comma-separated pieces. The first step
// that fails makes the whole position absent, so a caller gets both coordinates or neither.
// Writing clamps and rounds instead of failing. No state is kept between calls.
std::optional<double> parse_decimal(std::string_view text) {
    text = common::trim_unicode(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // std::from_chars takes a minus but no plus, so the plus is stripped above; without this
        // check "+-5" would then read as -5.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int64_t saturating_int64(double value) {
    if (std::isnan(value)) return 0;
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. The literal becomes 2^63 as a double, one above the largest int64_t,
    // hence ">=".
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

} // namespace

std::optional<double> parse_xmp_gps_coord(std::string_view text) {
    text = common::trim_unicode(text);
    if (text.empty()) return std::nullopt;
    double sign = 0;
    switch (text.back()) {
    case 'N':
    case 'n':
    case 'E':
    case 'e':
        sign = 1;
        break;
    case 'S':
    case 's':
    case 'W':
    case 'w':
        sign = -1;
        break;
    default:
        return std::nullopt;
    }
    const auto pieces = split_at(text.substr(0, text.size() - 1), ',');
    if (pieces.size() != 2 && pieces.size() != 3) return std::nullopt;
    double sum = 0;
    static constexpr double divisors[] = {1, 60, 3600};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const auto value = parse_decimal(pieces[i]);
        if (!value) return std::nullopt;
        // "2,21.132W" gives 2/1 + 21.132/60 = 2.3522, which the sign turns into -2.3522; a third
        // piece counts as seconds.
        sum += *value / divisors[i];
    }
    return sign * sum;
}

std::optional<LatLon> parse_gps_in_packet(std::string_view packet) {
    const auto lat_text = parse_field_str(packet, "exif:GPSLatitude");
    const auto lon_text = parse_field_str(packet, "exif:GPSLongitude");
    if (!lat_text || !lon_text) return std::nullopt;
    const auto lat = parse_xmp_gps_coord(*lat_text);
    const auto lon = parse_xmp_gps_coord(*lon_text);
    // std::from_chars also accepts "inf" and "nan", so a parsed coordinate can still be
    // non-finite.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
    return LatLon{*lat, *lon};
}

std::optional<LatLon> read_gps(const std::filesystem::path& path) {
    const auto text = read_utf8_file(path);
    if (!text) return std::nullopt;
    return parse_gps_in_packet(*text);
}

std::string xmp_gps_coord(double degrees, CoordAxis axis) {
    const bool negative = degrees < 0;
    const char hemisphere =
        axis == CoordAxis::lat ? (negative ? 'S' : 'N') : (negative ? 'W' : 'E');
    double whole = 0;
    const double fraction = std::modf(std::fabs(degrees), &whole);
    // Rounded to the printed six decimals before the carry test: 9.99999999999 leaves
    // 59.9999999994 minutes, which would otherwise print as "9,60.000000" instead of
    // "10,0.000000".
    double minutes = std::round(fraction * 60.0 * 1'000'000.0) / 1'000'000.0;
    int64_t whole_degrees = saturating_int64(whole);
    if (minutes >= 60.0) {
        minutes = 0;
        if (whole_degrees < std::numeric_limits<int64_t>::max()) ++whole_degrees;
    }
    return fmt::format("{},{:.6f}{}", whole_degrees, minutes, hemisphere);
}

} // namespace xmp
