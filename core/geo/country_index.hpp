// The country index: which country a point lies in, from built-in country outlines, and the
// representative point and list of the known countries. Built once, then shared read-only.
#pragma once

#include "core/common/result.hpp"
#include "core/geo/country_lookup.hpp"
#include "core/geo/planar.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geo {

class CountrySearch;

/// One country or territory: its name, two-letter code and polygons, with the rectangles
/// computed once at construction.
struct CountryFeature {
    std::optional<Rect> bbox;
    std::string name;
    std::string code;
    std::vector<Polygon> polygons;
    std::vector<std::optional<Rect>> polygon_bboxes;

    /// The feature with `bbox` (over every exterior ring) and `polygon_bboxes` computed.
    static CountryFeature make(std::string name, std::string code, std::vector<Polygon> polygons);
};

/// A representative point of a country, with the feature's own code and name.
struct CountryPoint {
    std::string code;
    double lat = 0;
    double lon = 0;
    std::string name;
};

/// A representative point found by code or name, with the feature's code.
struct CountryCentroid {
    double lat = 0;
    double lon = 0;
    std::string code;
};

/// One entry of the country list.
struct CountryEntry {
    std::string name;
    std::string code;
};

/// What to store for a point: label, country and code (each may be absent).
struct PointPlace {
    std::optional<std::string> label;
    std::optional<std::string> country;
    std::optional<std::string> code;
};

/// The ordered features; lookups take the first match.
class GeoIndex {
public:
    /// The index over `features` (in lookup order), with its search structure built.
    explicit GeoIndex(std::vector<CountryFeature> features);

    /// The small territories followed by the countries of an outline table (TAB-separated name,
    /// code, polygon, ring, delta-encoded thousandths). Fails at the first malformed line with
    /// "country index: malformed line ...", "country index: bad point ..." or the integer
    /// reader's message.
    static Result<GeoIndex> from_tsv(std::string_view text);
    /// The small territories followed by the Polygon and MultiPolygon features of a GeoJSON
    /// FeatureCollection (names from ADMIN or NAME, codes from ISO_A2_EH or ISO_A2); fails only
    /// when the text is not a feature collection. Unusable features are skipped.
    static Result<GeoIndex> from_geojson(std::string_view text);

    /// The country at a point: the first polygon that strictly holds it, else the nearest one
    /// (planar degrees, the point also shifted by a full turn of longitude); "Unknown"/"XX" when
    /// no feature has a rectangle or a coordinate is not a number; none within 0.000001 of
    /// (0, 0), a device without a fix. Never fails.
    GeoResult lookup(float lat, float lon) const;
    /// `lookup` without its exception for a point at (0, 0), which here gets the nearest
    /// country too (what such photos were once given).
    GeoResult country_at(float lat, float lon) const;
    /// The representative point of the first feature whose code equals `code` ignoring ASCII
    /// case; nothing for an empty or unknown code or a feature without a usable polygon.
    std::optional<CountryPoint> resolve_country(std::string_view code) const;
    /// The representative point of the first feature whose code equals `code` or whose name
    /// equals `name` (ASCII case ignored; an empty argument takes no part); nothing when both
    /// are empty, nothing matches or the feature has no usable polygon.
    std::optional<CountryCentroid> centroid_for(std::string_view code, std::string_view name) const;
    /// One entry per distinct code (the first feature's name), sorted by the names' bytes.
    std::vector<CountryEntry> countries() const;

    const std::vector<CountryFeature>& features() const { return features_; }

private:
    std::vector<CountryFeature> features_;
    // Refers to `features_` by position; shared, since it never changes.
    std::shared_ptr<const CountrySearch> search_;
};

/// The five small territories (rectangles) that every index starts with.
std::vector<CountryFeature> missing_small_territories();

/// The label, country and code to store for a point: the code unless empty or "XX", the country
/// unless empty, the trimmed typed label when not blank else the country. Never fails.
PointPlace label_and_country_for_point(const GeoResult& found,
                                       std::optional<std::string_view> typed_label);

/// `index->lookup` as a `CountryLookup` that keeps the index alive; nothing for a null index.
std::optional<CountryLookup> country_lookup_of(std::shared_ptr<const GeoIndex> index);

/// The index of the built-in outline table; its error when the table does not read.
Result<GeoIndex> load_bundled();

} // namespace geo
