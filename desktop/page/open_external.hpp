// POST "/open-external" (web pages opened in the user's default browser through the one http(s)
// opener, desktop/platform/http_opener.hpp) and the request body of the reveal routes.
//
// POST /open-external {"url": text} (token) -> 200 {"ok":true}; 400 {"ok":false,"error":"only
// http(s) URLs allowed"}; 500 {"ok":false,"error":NO_BROWSER} (the opener's text is logged).
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <string>
#include <string_view>

namespace server {

/// The answer when no browser could be started for a valid address.
inline constexpr std::string_view NO_BROWSER =
    "the page could not be opened in a browser; check that a default web browser is set";

/// The request body of the reveal routes: the photo to show.
struct RevealBody {
    std::string lr_id;
};

/// Reads a reveal body: the JSON body reader's rejections, then 422 for a missing or non-text
/// "lr_id".
Read<RevealBody> read_reveal_body(const Request& request);

Result<Response> handle_open_external(ServerState& state, const Request& request);

} // namespace server
