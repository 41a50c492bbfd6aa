// Links of the application's own "wrenlo://" scheme: acting on them (their grammar is
// desktop/shell/wrenlo_link.hpp), and the open-in-app request they (and the partner API) lead to.
#pragma once

#include "desktop/server/server_state.hpp"
#include "desktop/shell/wrenlo_link.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Queues an open-in-app request for the page: drops the empty ids (the others keep their order,
/// repeats included), keeps the focus only when it equals one of the remaining ids, replaces the
/// pending request and broadcasts `OpenIn`. Returns the number of ids kept; with none left
/// it stores and sends nothing and returns 0. Never fails.
std::size_t request_open_in_wrenlo(const ServerState& state, std::vector<std::string> lr_ids,
                                   std::optional<std::string> focus,
                                   std::optional<std::string> origin);

/// Handles one deep link the shell received (at launch or while running): parses it, logs
/// "deep link ignored: {}" (control characters escaped) when it is none of the known links,
/// else routes it. Returns whether it was routed. Never fails.
bool handle_deep_link(const ServerState& state, std::string_view url);

/// Acts on a parsed link: an open link becomes an open-in-app request with the origin "havrel",
/// a home link broadcasts `OpenHome` with that origin, a background link does nothing.
void route_wrenlo_link(const ServerState& state, const shell::WrenloLink& link);

} // namespace server
