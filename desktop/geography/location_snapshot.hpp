// The whole location state of one photo (`LocationSnapshot`): the previous value of every
// location edit and the value an undo sends back, as JSON both ways and as read from `images`.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace db {
class Connection;
class QueryResult;
} // namespace db

namespace server {

struct LocationSnapshot {
    std::optional<double> lat; ///< stored as a 32-bit float, carried as 64-bit
    std::optional<double> lon;
    std::optional<std::string> location;
    std::optional<std::string> country;
    std::optional<std::string> country_code;
    std::optional<std::int64_t> accuracy_m;
    bool manual = false;
    std::optional<std::int64_t> trip_id;
    /// [pre_trip_location, pre_trip_country, pre_trip_country_code]
    std::array<std::optional<std::string>, 3> pre_trip;

    friend bool operator==(const LocationSnapshot&, const LocationSnapshot&) = default;
};

/// The eleven snapshot columns of `images`, in the order `location_snapshot_from_row` reads.
inline constexpr const char* kLocationSnapshotColumns =
    "lat, lon, location, country, country_code, location_accuracy_m, "
    "COALESCE(location_manual, FALSE), trip_id, pre_trip_location, pre_trip_country, "
    "pre_trip_country_code";

/// The snapshot as JSON in field order: "lat", "lon", "location", "country", "countryCode",
/// "accuracyM", "manual", "tripId", "preTrip" (three texts or nulls). Never fails.
nlohmann::ordered_json location_snapshot_json(const LocationSnapshot& snapshot);

/// Reads a snapshot from JSON: every key may be absent or null except "manual" (a boolean);
/// an absent or null "preTrip" is three nulls; other keys are ignored. Fails
/// (Errc::invalid_argument) naming the key when "manual" is missing, a value has the wrong type, or
/// "preTrip" is not a list of exactly three texts or nulls.
Result<LocationSnapshot> location_snapshot_from_json(const nlohmann::json& value);

/// The snapshot in the eleven columns of `row` from `first` (order of
/// `kLocationSnapshotColumns`); the reading error when a column holds a value of another type.
Result<LocationSnapshot> location_snapshot_from_row(const db::QueryResult& rows, std::size_t row,
                                                    std::size_t first);

/// The snapshot of the photo with this `images.id`; the empty snapshot (all null, "manual"
/// false) when there is no such row or the read fails. Never fails.
LocationSnapshot read_location_snapshot(db::Connection& conn, std::int64_t image_id);

} // namespace server
