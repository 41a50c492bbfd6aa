// GPS positions in XMP: the "degrees,minutes" coordinate text with its hemisphere letter.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace xmp {

/// Which coordinate a text is for; it picks the hemisphere letters (N/S or E/W).
enum class CoordAxis { lat, lon };

/// A position in signed decimal degrees (north and east positive).
struct LatLon {
    double latitude = 0;
    double longitude = 0;

    bool operator==(const LatLon&) const = default;
};

/// Signed decimal degrees of "D,M.mmmH" or "D,M,S.sH" (H one of NSEW in any case); absent for a
/// text without hemisphere letter, with unparsable pieces or with another number of pieces.
std::optional<double> parse_xmp_gps_coord(std::string_view text);

/// The position held by "exif:GPSLatitude" and "exif:GPSLongitude" of an XMP file; absent when the
/// file cannot be read, either value is missing or unparsable, or a result is not finite.
std::optional<LatLon> read_gps(const std::filesystem::path& path);

/// The position held by a packet, with the same rules as `read_gps`.
std::optional<LatLon> parse_gps_in_packet(std::string_view packet);

/// The coordinate text of signed decimal degrees, minutes with six decimals, e.g. "2,21.132000W".
/// Never fails; minutes that round to 60 carry into the degrees.
std::string xmp_gps_coord(double degrees, CoordAxis axis);

} // namespace xmp
