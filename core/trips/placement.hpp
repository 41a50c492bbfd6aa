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

/// Recomputes the covering trip of every eligible photo of `scope` on `conn` (the held writer)
/// and writes only what changed: placed, moved to another trip, refreshed, or given back the
/// place it had before its first placement; `candidates_geo` of every changed photo is cleared.
/// Returns the `lr_id`s of the changed photos (empty at once when there is no trip and no placed
/// photo). Listed photos are bound, at most 500 per statement. The writes run in one
/// transaction, so `conn` must not be inside one; the first failing statement ends the run with
/// its database error and leaves every photo as it was.
Result<std::vector<std::string>> apply(db::Connection& conn, const ApplyScope& scope);

/// Whether any trip exists or any photo still holds one: without either, `apply` has nothing to
/// do.
Result<bool> any_trip_placement(db::Connection& conn);

/// The photos that a trip with a place from `start` to `end` would place if it won (photos
/// placed by another trip included); nothing on a database error.
std::optional<std::int64_t> eligible_in(db::Connection& conn, const Ymd& start, const Ymd& end);

} // namespace trips
