// GET /species-cards: the species cards of a dashboard scope.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET /species-cards?min_conf=&catalog=&from=&to=&places=&lens=&camera=&groups=&<scope>: the
/// cards through the dashboard frame, dog cards split by breed when the breed classifier is
/// installed. 400 for an unreadable query (a `min_conf` that is not a number among them); 500
/// {"error"} when a statement fails (nothing cached).
Result<Response> handle_species_cards(ServerState& state, const Request& request);

} // namespace server
