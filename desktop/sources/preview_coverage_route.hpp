// How many photos of the Lightroom catalog open in the plug-in have a cached preview.
//   GET /catalog/preview-coverage -> {"available": false}
//     | {"available": true, "previews": n, "total": n, "pct": n}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <cstdint>

namespace server {

class ServerState;

/// `previews` / `total` x 100 rounded half away from zero; 0 when `total` is 0. Never fails.
std::int64_t preview_pct(std::uint64_t previews, std::uint64_t total);

/// GET /catalog/preview-coverage: counts the previews of the catalog the plug-in last reported
/// open. Every failure (no catalog reported, catalog unreadable) answers {"available": false}.
Result<Response> handle_preview_coverage(ServerState& state, const Request& request);

} // namespace server
