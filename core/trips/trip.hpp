// The records that the trip store, the trip routes, the import and place resolution share: a
// stored trip, a resolved place and the failures of a trip input.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trips {

/// One stored trip as the page receives it.
struct Trip {
    std::int64_t id = 0;
    std::string start; ///< ISO text
    std::string end;   ///< ISO text
    std::optional<std::string> name;
    std::optional<std::string> place;
    std::optional<double> lat;
    std::optional<double> lon;
    std::optional<std::int64_t> accuracy_m;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    /// Photos placed by this trip or one of its stages.
    std::int64_t placed = 0;
    /// Other trips, outside this trip's family, whose dates meet this one's, in list order.
    std::vector<std::int64_t> overlaps;
    std::optional<std::int64_t> parent_id;
};

/// Why a trip input was refused; shown to the page as its snake_case code.
enum class TripError {
    too_few_columns,
    bad_start,
    bad_end,
    end_before_start,
    missing_place,
    bad_coordinates,
    bad_radius,
    unknown_place,
    unknown_trip,
    stage_outside_trip,
};

/// The snake_case code of `error` ("bad_start", ...). Never fails.
std::string_view error_code(TripError error);

/// How exact a resolved point is.
enum class Precision { point, city, country };

/// "point", "city" or "country". Never fails.
std::string_view precision_text(Precision precision);
/// The uncertainty of a point of that precision without a given radius: 25000 m for a point or
/// a city, 500000 m for a country. Never fails.
std::int64_t default_accuracy_m(Precision precision);

/// A trip place resolved to a point with its uncertainty and country.
struct ResolvedPlace {
    std::string place;
    double lat = 0;
    double lon = 0;
    std::int64_t accuracy_m = 0;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    Precision precision = Precision::point;
};

/// The trip as a JSON object (keys in ascending order, absent values as null). Never fails.
nlohmann::json trip_json(const Trip& trip);
/// The place as a JSON object (keys in ascending order). Never fails.
nlohmann::json resolved_place_json(const ResolvedPlace& place);

} // namespace trips
