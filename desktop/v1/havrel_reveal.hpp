// The page's way from a photo to the same photo in Havrel: its reveal link, and opening it.
//
// GET  /havrel/reveal-url/{lr_id} -> 200 {"url": link | null}
// POST /havrel/reveal {"lr_id"} -> 200 {"ok":true,"url"} | {"ok":false,"url"} (the opener did not
//      start) | {"error":"not_known_to_havrel","ok":false}
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

Result<Response> handle_havrel_reveal_url(ServerState& state, const Request& request);
Result<Response> handle_havrel_reveal(ServerState& state, const Request& request);

} // namespace server
