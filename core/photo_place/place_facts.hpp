// The place columns of a photo row and the place the geographic prior works with.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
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

/// The place of a photo for the geographic prior. This build has no country index, so only the
/// photo's own point counts (both coordinates finite, in range and not at 0, 0, with its
/// accuracy); a photo known only by its country texts has none. Never fails.
std::optional<geo_prior::Place> prior_place(const PlaceFacts& facts);

} // namespace photo_place
