// Placement of photos without a position of their own on the trips that cover their capture
// date, and the give-back of their earlier place when no trip covers them any more.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/trips/ymd.hpp"

#include <cstdint>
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
/// photo). Runs no transaction of its own; the first failing statement ends the run with its
/// database error (earlier statements stay applied).
Result<std::vector<std::string>> apply(db::Connection& conn, const ApplyScope& scope);

} // namespace trips
