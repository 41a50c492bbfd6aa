// The place queries of the geographic database: places near points (for place labels and the
// species decision), the place search of the page and the occupied range cells of the globe.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/common/text.hpp"
#include "core/db/sql_text.hpp"
#include "core/geo/mappable.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace taxonomy {
namespace {

// Turns a point, a list of points or a typed text into place rows, and a species list into globe
// cells. A radius first becomes one or two degree boxes, a box becomes a query on geo.geo_places,
// and city_rows converts the rows for both the box queries and the search. Lookups for several
// points share one enclosing query and are sorted out in memory with in_box. The place statements
// are prepared on first use and kept in caches_, while missing geographic tables give empty
// results, not errors.
constexpr std::string_view kBoxSql =
    "SELECT name, CAST(lat AS FLOAT), CAST(lon AS FLOAT), cc, CAST(population AS INTEGER), "
    "fcode IS NOT DISTINCT FROM 'PPLX' FROM geo.geo_places WHERE lat BETWEEN ? AND ? AND lon "
    "BETWEEN ? AND ?";

// The column order must match kBoxSql, because city_row reads both by position. The section flag
// can be a constant false since sections are filtered out here, and IS DISTINCT FROM keeps rows
// whose fcode is NULL. The text is bound twice, for the prefix test and for ranking an exact name
// ahead of longer ones.
constexpr std::string_view kSearchSql =
    "SELECT name, CAST(lat AS FLOAT), CAST(lon AS FLOAT), cc, CAST(population AS INTEGER), false "
    "FROM geo.geo_places WHERE starts_with(strip_accents(lower(name)), strip_accents(lower(?))) "
    "AND fcode IS DISTINCT FROM 'PPLX' ORDER BY CASE WHEN strip_accents(lower(name)) = "
    "strip_accents(lower(?)) THEN 0 ELSE 1 END, population DESC NULLS LAST, name LIMIT ?";

// Rounds to float precision and widens again, so 46.1 becomes about 46.0999985. City coordinates
// then compare exactly with the float limits of a PlaceBox.
double narrow(double value) {
    return static_cast<double>(static_cast<float>(value));
}

// One place row: name, lat, lon, code, population, section flag. A population that is NULL or
// negative reads as 0; any other unreadable column fails the row.
Result<geo::City> city_row(const db::QueryResult& rows, std::size_t row) {
    auto name = rows.get_text(row, 0);
    auto lat = rows.get_double(row, 1);
    auto lon = rows.get_double(row, 2);
    auto population = rows.get_int64(row, 4);
    auto section = rows.get_bool(row, 5);
    // NULL is accepted only for the code and the population. A cell that is neither NULL nor
    // readable is an error, so a wrong column type is not mistaken for missing data.
    if (!name || !lat || !lon || !section || (!population && !rows.is_null(row, 4)) ||
        (!rows.is_null(row, 3) && !rows.get_text(row, 3)))
        return std::unexpected(row_error("geo places"));
    geo::City city;
    city.name = std::move(*name);
    city.cc = rows.get_text(row, 3).value_or("");
    city.lat = narrow(*lat);
    city.lon = narrow(*lon);
    city.population = population && *population > 0 ? static_cast<std::uint32_t>(*population) : 0;
    city.is_section = *section;
    return city;
}

// All or nothing: the first unreadable row discards the places already converted.
Result<std::vector<geo::City>> city_rows(const db::QueryResult& rows) {
    std::vector<geo::City> out;
    out.reserve(rows.row_count());
    for (std::size_t row = 0; row < rows.row_count(); ++row) {
        auto city = city_row(rows, row);
        if (!city) return std::unexpected(city.error());
        out.push_back(std::move(*city));
    }
    return out;
}

// Both ends are inclusive, like BETWEEN in kBoxSql, and the comparison is done in float. Changing
// either would make places_near_many disagree with places_near at the edges.
bool in_box(const PlaceBox& box, const geo::City& city) {
    const float lat = static_cast<float>(city.lat);
    const float lon = static_cast<float>(city.lon);
    return lat >= box.min_lat && lat <= box.max_lat && lon >= box.min_lon && lon <= box.max_lon;
}

} // namespace

// The limits are in degrees. For a radius of 110 km at the equator, half_height is 1.0 and width
// about 0.988; at latitude 60 the cosine is 0.5 and width grows to about 1.976.
std::vector<PlaceBox> places_near_boxes(double lat, double lon, double radius_km) {
    const double half_height = radius_km / 110.0;
    // Degrees of longitude shrink towards the poles. The floor of 1.0 km per degree avoids
    // dividing by almost zero there, and the cap of 180 stops the box from going round the globe
    // more than once.
    const double width =
        std::min(radius_km / std::max(111.32 * std::cos(lat * 0.017453292519943295), 1.0), 180.0);
    const auto box = [&](double from, double to) {
        return PlaceBox{static_cast<float>(lat - half_height),
                        static_cast<float>(lat + half_height), static_cast<float>(from),
                        static_cast<float>(to)};
    };
    std::vector<PlaceBox> out{box(std::max(lon - width, -180.0), std::min(lon + width, 180.0))};
    // The part beyond the date line comes back on the other side as a second box. Longitude -179.5
    // with width 1 gives -180 to -178.5 and also 179.5 to 180. Since width is at most 180, a valid
    // longitude overflows on one side at most.
    if (lon - width < -180.0) out.push_back(box(lon - width + 360.0, 180.0));
    if (lon + width > 180.0) out.push_back(box(-180.0, lon + width - 360.0));
    return out;
}

Result<std::vector<geo::City>> TaxonomyDb::places_in_box(const PlaceBox& box) const {
    auto& statement = caches_->places_in_box;
    // A failed prepare leaves the slot empty, so the next call tries again.
    if (!statement) {
        auto prepared = conn_->prepare(kBoxSql);
        if (!prepared) return std::unexpected(prepared.error());
        statement = std::move(*prepared);
    }
    auto rows = conn_->run(*statement,
                           {static_cast<double>(box.min_lat), static_cast<double>(box.max_lat),
                            static_cast<double>(box.min_lon), static_cast<double>(box.max_lon)});
    if (!rows) return std::unexpected(rows.error());
    return city_rows(*rows);
}

// Returns everything in the boxes, unsorted and without a distance check. Places in the corners
// can lie farther away than the radius, so a caller that needs a true circle has to measure.
Result<std::vector<geo::City>> TaxonomyDb::places_near(double lat, double lon,
                                                       double radius_km) const {
    std::vector<geo::City> out;
    if (!has_geo_places_ || !geo::is_mappable(lat, lon)) return out;
    for (const PlaceBox& box : places_near_boxes(lat, lon, radius_km)) {
        auto places = places_in_box(box);
        if (!places) return std::unexpected(places.error());
        out.insert(out.end(), std::make_move_iterator(places->begin()),
                   std::make_move_iterator(places->end()));
    }
    return out;
}

Result<std::vector<std::vector<geo::City>>>
TaxonomyDb::places_near_many(const std::vector<std::pair<double, double>>& points,
                             double radius_km) const {
    // Results stay aligned with the input: out[i] belongs to points[i], and a point that cannot be
    // mapped keeps an empty list.
    std::vector<std::vector<geo::City>> out(points.size());
    if (!has_geo_places_) return out;
    std::vector<std::vector<PlaceBox>> boxes(points.size());
    bool crosses = false;
    std::optional<PlaceBox> all;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const auto [lat, lon] = points[i];
        if (!geo::is_mappable(lat, lon)) continue;
        boxes[i] = places_near_boxes(lat, lon, radius_km);
        crosses = crosses || boxes[i].size() > 1;
        for (const PlaceBox& box : boxes[i]) {
            // The first box starts the union; later ones only widen it.
            if (!all) {
                all = box;
                continue;
            }
            all->min_lat = std::min(all->min_lat, box.min_lat);
            all->max_lat = std::max(all->max_lat, box.max_lat);
            all->min_lon = std::min(all->min_lon, box.min_lon);
            all->max_lon = std::max(all->max_lon, box.max_lon);
        }
    }
    // One point across the date line has boxes at both ends of the longitude range, so the union
    // would span the whole globe. In that case each point runs its own query.
    if (crosses) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            auto places = places_near(points[i].first, points[i].second, radius_km);
            if (!places) return std::unexpected(places.error());
            out[i] = std::move(*places);
        }
        return out;
    }
    if (!all) return out;
    auto places = places_in_box(*all);
    if (!places) return std::unexpected(places.error());
    // The union also holds places between the points, so each place is tested against each point's
    // own boxes. One place can be copied into several lists, but only once into each.
    for (std::size_t i = 0; i < points.size(); ++i)
        for (const geo::City& city : *places)
            if (std::any_of(boxes[i].begin(), boxes[i].end(),
                            [&](const PlaceBox& box) { return in_box(box, city); }))
                out[i].push_back(city);
    return out;
}

Result<std::vector<geo::City>> TaxonomyDb::search_places(std::string_view query,
                                                         std::size_t limit) const {
    const std::string_view trimmed = common::trim_unicode(query);
    // Fewer than two characters (not bytes) asks nothing of the database.
    if (!has_geo_places_ || common::first_chars(trimmed, 1).size() == trimmed.size())
        return std::vector<geo::City>{};
    auto& statement = caches_->search_places;
    if (!statement) {
        auto prepared = conn_->prepare(kSearchSql);
        if (!prepared) return std::unexpected(prepared.error());
        statement = std::move(*prepared);
    }
    const std::string text(trimmed);
    // The limit is bound as a signed 64-bit number. Without the cap, the largest size_t would turn
    // into -1.
    const auto capped = static_cast<std::int64_t>(std::min<std::size_t>(
        limit, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
    auto rows = conn_->run(*statement, {text, text, capped});
    if (!rows) return std::unexpected(rows.error());
    return city_rows(*rows);
}

// Gives each occupied cell one class, the one with the most matching geo_cells rows, with ties
// going to the alphabetically first. Three rows of Aves and three of Mammalia give Aves. Rows are
// counted here, not observations, and a species without a class counts under the empty string.
Result<std::vector<GlobeCell>>
TaxonomyDb::globe_cells(const std::vector<std::string>& species) const {
    std::vector<GlobeCell> out;
    // An empty list would also produce IN (), which is not valid SQL.
    if (species.empty() || !has_geo_) return out;
    // Prepared per call: the number of names changes the text. The names are bound.
    const std::string sql =
        "WITH sp AS (SELECT id, class FROM nodes WHERE rank = 'species' AND scientific_name IN (" +
        db::placeholders(species.size()) +
        ")), per_class AS (SELECT geo.geo_cell_lat(c.cell_key) AS la, geo.geo_cell_lon(c.cell_key) "
        "AS lo, COALESCE(sp.class, '') AS cls, count(*) AS n FROM geo.geo_cells c JOIN sp ON "
        "sp.id = c.node_id WHERE c.cell_key <> 32670 GROUP BY la, lo, cls), ranked AS (SELECT la, "
        "lo, cls, row_number() OVER (PARTITION BY la, lo ORDER BY n DESC, cls) AS k FROM "
        "per_class) SELECT CAST(la AS INTEGER), CAST(lo AS INTEGER), cls FROM ranked WHERE k = 1 "
        "ORDER BY la, lo";
    auto statement = conn_->prepare(sql);
    if (!statement) return std::unexpected(statement.error());
    auto rows = conn_->run(*statement, std::vector<db::Param>(species.begin(), species.end()));
    if (!rows) return std::unexpected(rows.error());
    for (std::size_t row = 0; row < rows->row_count(); ++row) {
        auto lat = rows->get_int64(row, 0);
        auto lon = rows->get_int64(row, 1);
        auto cls = rows->get_text(row, 2);
        if (!lat || !lon || !cls) return std::unexpected(row_error("globe cells"));
        out.push_back(
            {static_cast<std::int32_t>(*lat), static_cast<std::int32_t>(*lon), std::move(*cls)});
    }
    return out;
}

} // namespace taxonomy
