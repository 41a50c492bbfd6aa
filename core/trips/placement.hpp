// Placement of photos without a position of their own on the trips that cover their capture
// date, and the give-back of their earlier place when no trip covers them any more.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/trips/ymd.hpp"
#include "core/trips/ymd.hpp"

#include <cstdint>
#include <optional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace trips {

/// The photos one placement run considers.
struct ApplyAll {};
struct ApplyPhoto {
    std::string lr_id;
};
struct ApplyPhotos {
    std::vector<std::string> lr_ids;
};
/// Photos whose `images.id` is greater than `after` (added since an earlier run).
struct ApplyNewerThan {
    std::int64_t after = 0;
};
using ApplyScope = std::variant<ApplyAll, ApplyPhoto, ApplyPhotos, ApplyNewerThan>;

/// A trip with a position, and the country its photos take.
struct TripPoint {
    std::int64_t trip_id = 0;
    double lat = 0;
    double lon = 0;
    std::optional<std::string> country;
};

/// The place label the photos of a trip take: what the place look-up of located photos gives
/// at the trip's position ("" when nothing is near).
struct TripLabel {
    std::int64_t trip_id = 0;
    std::string label;
};

/// The trips that can place photos (those with a position), by id; the database's error on
/// failure.
Result<std::vector<TripPoint>> trip_points(db::Connection& conn);

/// Recomputes the covering trip of every eligible photo of `scope` on `conn` (the held writer)
/// and writes only what changed: placed, moved to another trip, refreshed, or given back the
/// place it had before its first placement; `candidates_geo` of every changed photo is cleared.
/// A placed photo is named by its trip's entry of `labels` as its city label, never by the
/// trip's typed place; a trip without an entry leaves the label to be looked up later.
/// Returns the `lr_id`s of the changed photos (empty at once when there is no trip and no placed
/// photo). Listed photos are bound, at most 500 per statement. The writes run in one
/// transaction, so `conn` must not be inside one; the first failing statement ends the run with
/// its database error and leaves every photo as it was.
Result<std::vector<std::string>> apply(db::Connection& conn, const ApplyScope& scope,
                                       const std::vector<TripLabel>& labels = {});

/// Whether any trip exists or any photo still holds one: without either, `apply` has nothing to
/// do.
Result<bool> any_trip_placement(db::Connection& conn);

/// The photos that a trip with a place from `start` to `end` would place if it won (photos
/// placed by another trip included); nothing on a database error.
std::optional<std::int64_t> eligible_in(db::Connection& conn, const Ymd& start, const Ymd& end);

} // namespace trips
