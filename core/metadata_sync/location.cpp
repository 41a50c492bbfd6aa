// Location values of hand-set places.
#include "core/metadata_sync/location.hpp"

#include "core/common/text.hpp"
#include "core/xmp/gps.hpp"
#include "core/xmp/packet.hpp"

#include <cmath>

namespace metadata_sync {

namespace {

constexpr std::string_view kIptcCoreNsDecl =
    "xmlns:Iptc4xmpCore=\"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/\"";

// Absent, empty and all-blank texts end up the same, so callers test only for presence.
std::optional<std::string> loc_trimmed(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string_view trimmed = common::trim_unicode(*text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

} // namespace

LrLocation lightroom_location(const LocationFacts& facts) {
    LrLocation out;
    if (!facts.manual) return out;
    // A position is all or nothing: one missing or non-finite coordinate drops both. A coarse
    // place loses its position here but still gets its country and code below.
    if (facts.lat && facts.lon && std::isfinite(*facts.lat) && std::isfinite(*facts.lon) && !facts.coarse) {
        out.gps = true;
        out.lat = *facts.lat;
        out.lon = *facts.lon;
    }
    out.country = loc_trimmed(facts.country);
    out.country_code = loc_trimmed(facts.country_code);
    if (out.country_code) {
        // Shifts only 'a' to 'z', so the result doesn't depend on the locale and bytes of other
        // characters stay untouched.
        for (char& c : *out.country_code)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Takes its values from lightroom_location, so both outputs follow the same rules on what may be
// written. All four entries are returned even for a place not set by hand; their values are then
// absent.
std::vector<LocationValue> location_values(const LocationFacts& facts) {
    const LrLocation place = lightroom_location(facts);
    std::optional<std::string> lat, lon;
    if (place.gps) {
        lat = xmp::xmp_gps_coord(place.lat, xmp::CoordAxis::lat);
        lon = xmp::xmp_gps_coord(place.lon, xmp::CoordAxis::lon);
    }
    return {
        {"exif:GPSLatitude", xmp::EXIF_NS_DECL, std::move(lat)},
        {"exif:GPSLongitude", xmp::EXIF_NS_DECL, std::move(lon)},
        {"photoshop:Country", xmp::PHOTOSHOP_NS_DECL, place.country},
        {"Iptc4xmpCore:CountryCode", kIptcCoreNsDecl, place.country_code},
    };
}

} // namespace metadata_sync
