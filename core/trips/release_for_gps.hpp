// Releasing a trip-placed photo when its own GPS position arrives: a real position always wins
// over a trip.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <optional>
#include <string_view>

namespace trips {

/// When `lat` and `lon` are both given, finite and in range and the photo `lr_id` was placed by a
/// trip: gives it back its pre-trip place, clears its trip, writes the new position and clears
/// `candidates_geo` of its detections. Returns whether the photo was released (false, with no
/// statement run, for an unusable position). Runs on the caller's connection, inside the
/// caller's transaction when one is open, and opens none; the first failing statement is
/// returned as the database error, so that the caller can roll its transaction back.
Result<bool> release_for_gps(db::Connection& conn, std::string_view lr_id, std::optional<float> lat,
                             std::optional<float> lon);

} // namespace trips
