// GET /v1/taxa: up to 200 species names resolved against the reference taxonomy (node, lineage,
// common names, pages on outside services).
#pragma once

#include "desktop/server/request.hpp"

#include <cstddef>

namespace server {

/// Most names in one call.
inline constexpr std::size_t MAX_NAMES = 200;

/// GET "/v1/taxa?names=&langs=" → {"taxa":[...],"taxonomyVersion":text|null}; 400
/// "too_many_names", 503 "taxonomy_not_ready", 400 plain text without `names` or for a key given
/// twice. A failed look-up of one name gives nulls for that name. Never fails.
Result<Response> taxa(ServerState& state, const Request& request);

} // namespace server
