// Where the user photographed animals: one place per country with a species identified there,
// its point, species and threatened counts, and the place furthest from the most photographed
// country. One statement, then two passes in memory.
#pragma once

#include "core/common/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace geo {
class GeoIndex;
} // namespace geo

namespace share {

namespace travel {

/// One detection with its photo's columns, as the statement returns it; the texts are borrowed
/// from the result and live as long as its chunk.
struct Row {
    std::string_view lr_id;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::string_view> country;
    std::optional<std::string_view> country_code;
    std::optional<std::string_view> location; ///< the photo's place label
    std::string_view state;
    std::optional<std::string_view> validated_species;
    std::string_view candidates; ///< "[]" when the column is NULL
    std::optional<float> iucn_rarity_score;
};

/// What one place gathers while the rows are grouped.
struct Agg {
    std::string name;    ///< as the place's first row writes it
    std::string country; ///< empty when absent
    std::string code;    ///< upper case, empty when absent
    std::unordered_set<std::string> photos_with_coords;
    std::unordered_set<std::string> photos;
    std::unordered_set<std::string> species;       ///< binomials that are not rank-level names
    std::unordered_map<std::string, float> rarity; ///< highest score of every binomial met
    double lat_sum = 0;
    double lon_sum = 0;
};

} // namespace travel

/// One listed place.
struct TravelPlace {
    std::string name;
    std::string country; ///< may be empty
    std::string cc;      ///< may be empty
    double lat = 0;
    double lon = 0;
    std::size_t species = 0;
    std::size_t cr = 0; ///< binomials whose highest rarity is at least 0.85
    std::size_t en = 0; ///< at least 0.65, below 0.85
    std::size_t vu = 0; ///< at least 0.45, below 0.65
};

struct TravelStats {
    std::vector<TravelPlace> places; ///< at most 20, most species first, then by name bytes
    std::string furthest_place;
    std::size_t countries = 0;
    std::size_t hotspots = 0;
    std::int64_t furthest_km = 0;
};

/// Great-circle distance in km between two points in degrees, on a sphere of diameter
/// 12742 km. Never fails.
double haversine_km(double lat1, double lon1, double lat2, double lon2);

/// The statement's text: one row per detection whose photo has a country, a country code or a
/// point, above the detector floor (first parameter), not rejected, of catalog `?` when
/// `with_catalog`.
std::string travel_statement(bool with_catalog);

/// The travel statistics of the library, or of one catalog, over detections whose detector
/// confidence is NULL or at least `min_confidence`. A place whose photos carry no usable point
/// takes its country's point from `countries`, and is dropped without an index or when the
/// index does not know it. Nothing when no place keeps a species. Fails with the database's
/// error when the statement cannot be prepared or run.
Result<std::optional<TravelStats>> travel_stats(db::Connection& conn,
                                                const geo::GeoIndex* countries,
                                                float min_confidence,
                                                std::optional<std::string_view> catalog);

} // namespace share
