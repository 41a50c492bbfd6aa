// The phone's sync routes and the change feed it pulls its pages from.
//
// GET /v1/mobile/sync/changes?cursor=&limit= → 200 {apiVersion:"1", cursor, done, installId,
//   photos, removed, reset, species, templatesRev, total, trips}; 400 "bad_cursor" for a cursor
//   text of another shape; 500 "internal" when the page cannot be read.
#pragma once

#include "desktop/server/router.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace server {

/// Most photos or journal rows of one page, and the count when the phone names none.
inline constexpr std::uint64_t SYNC_MAX_PAGE = 500;
inline constexpr std::uint64_t DEFAULT_PAGE = 100;

/// The change route's query.
struct SyncChangesQuery {
    std::optional<std::string> cursor;
    std::optional<std::uint64_t> limit;
};

/// Adds the seven sync routes to `router`.
void routes(Router& router);

/// GET "/v1/mobile/sync/changes".
Result<Response> sync_changes(ServerState& state, const Request& request);

} // namespace server
