// GET /share/card-facts and GET /share/first-seen: the facts of share cards and the first
// sightings of species, both through the dashboard frame.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /share/card-facts?ids=A,B&sci=X|Y: `card_facts_value` of the ids (split at ",", each
/// trimmed, empty pieces kept) and species keys (split at "|", each trimmed), cached under
/// every query parameter and the detector floor. 400 for an unreadable query string; 500
/// {"error": text} when a statement fails (nothing cached).
Result<Response> handle_share_card_facts(ServerState& state, const Request& request);

/// GET /share/first-seen?species=X|Y&...: `first_seen_value` of the dashboard scope of the
/// query, cached under every query parameter and the detector floor. Errors as above.
Result<Response> handle_share_first_seen(ServerState& state, const Request& request);

} // namespace server
