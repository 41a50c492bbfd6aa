// Location values: what of a photo's stored place may be written back (hand-set places only),
// as XMP property values and as the parts of a Lightroom location write.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace metadata_sync {

/// A photo's stored place as metadata write-back sees it.
struct LocationFacts {
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    /// Set by hand and on no trip.
    bool manual = false;
    /// Country-level accuracy (exactly 500000 m): no GPS position is written.
    bool coarse = false;
    friend bool operator==(const LocationFacts&, const LocationFacts&) = default;
};

/// What is writable of a place; `lat` and `lon` mean something only when `gps` is true.
struct LrLocation {
    bool gps = false;
    double lat = 0;
    double lon = 0;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    friend bool operator==(const LrLocation&, const LrLocation&) = default;
};

/// One location property: name, the namespace declaration its setter needs, and the value
/// (absent: nothing of ours to write there).
struct LocationValue {
    std::string_view property;
    std::string_view namespace_decl;
    std::optional<std::string> value;
    friend bool operator==(const LocationValue&, const LocationValue&) = default;
};

/// Nothing unless hand-set; GPS when both coordinates are finite and the place is not coarse;
/// country trimmed, code trimmed and upper-cased (ASCII), blank ones absent.
LrLocation lightroom_location(const LocationFacts& facts);

/// "exif:GPSLatitude", "exif:GPSLongitude", "photoshop:Country", "Iptc4xmpCore:CountryCode", in
/// that order, with the values of `lightroom_location`.
std::vector<LocationValue> location_values(const LocationFacts& facts);

} // namespace metadata_sync
