// The stored trips and their stages: listing with placed counts and overlaps, saving, deleting
// and linking a stage to its trip. Every call runs on the caller's connection (the writer for
// writes).
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/trips/trip.hpp"
#include "core/trips/ymd.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

namespace trips {

/// Every trip ordered by start date, end date and id, with its placed photos (its own and its
/// stages') and the trips of other families that share a day with it. Fails with the database
/// error.
Result<std::vector<Trip>> list(db::Connection& conn);

/// Creates the trip (no `id`; the new id comes from the insert) or rewrites the trip `id`
/// (its parent is kept). A blank name is stored as NULL; without a place the six place columns
/// are NULL. Fails with Errc::invalid_argument "end_before_start" when `end` < `start`,
/// Errc::not_found "trip not found" when `id` names no trip, or the database error.
Result<std::int64_t> save(db::Connection& conn, std::optional<std::int64_t> id, const Ymd& start,
                          const Ymd& end, std::optional<std::string_view> name,
                          const std::optional<ResolvedPlace>& place);

/// Deletes the trip `id` and its stages in one transaction; whether a trip had that id. Photos
/// are left to the next placement run. Fails with the database error (nothing deleted).
Result<bool> remove(db::Connection& conn, std::int64_t id);

/// Makes `id` a stage of `parent` (or a trip of its own without one). Refused with
/// unknown_trip when the parent is missing, is a stage, is `id` itself, when `id` is missing or
/// on any database failure; with stage_outside_trip when the stage's dates leave the parent's.
std::expected<void, TripError> set_parent(db::Connection& conn, std::int64_t id,
                                          std::optional<std::int64_t> parent);

} // namespace trips
