// The place columns of a photo row and the place the geographic prior works with.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/geo/city_index.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo_prior/place.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace photo_place {

/// The six place columns of an images row, in the order of `prior_place_columns`.
struct PlaceFacts {
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::int64_t> location_accuracy_m;
    std::optional<std::string> country_code;
    std::optional<std::string> country;
    std::optional<std::string> location;

    /// The facts of the six columns starting at `first`; an error when one of them holds a
    /// value of another type.
    static Result<PlaceFacts> from_row(const db::QueryResult& rows, std::size_t row,
                                       std::size_t first);
};

/// "lat, lon, location_accuracy_m, country_code, country, location", each behind `prefix`.
std::string prior_place_columns(std::string_view prefix);

/// The place of a photo for the geographic prior: its own point (finite, in range, not at 0, 0)
/// with its accuracy; else, with a country index, the town its location names within its
/// country (25 km) or the country's representative point (500 km). The country comes from the
/// country name (which wins) or the code. Nothing when none of these is usable. Never fails.
std::optional<geo_prior::Place> prior_place(const PlaceFacts& facts, const geo::GeoIndex* countries,
                                            const geo::CityIndex& cities);

/// The same with the bundled towns, loaded (tens of milliseconds, once) only when a photo's
/// location text is to be looked up.
std::optional<geo_prior::Place> prior_place(const PlaceFacts& facts,
                                            const geo::GeoIndex* countries);

} // namespace photo_place
