// Web pages opened in the user's default browser, only for http(s) addresses: the validation,
// the one opener, POST "/open-external", and the request body of the reveal routes.
//
// POST /open-external {"url": text} (token) -> 200 {"ok":true}; 400 {"ok":false,"error":"only
// http(s) URLs allowed"}; 500 {"ok":false,"error":<opener's text>}.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"
#include "desktop/server/request_readers.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {
class DesktopServices;
} // namespace platform

namespace server {

inline constexpr std::string_view ONLY_HTTP_URLS = "only http(s) URLs allowed";

/// `text` trimmed and parsed as an absolute http or https URL with a non-empty host, in its
/// normalised form (scheme and host lower case, a bare host gaining the path "/"); nothing for
/// anything else.
std::optional<std::string> url_http_valide(std::string_view text);

/// Opens the validated `text` in the default browser without waiting. Fails with
/// Errc::invalid_argument ONLY_HTTP_URLS when it does not validate, else with the opener's error.
Result<void> ouvrir_url_http(platform::DesktopServices& desktop, std::string_view text);

/// The request body of the reveal routes: the photo to show.
struct RevealBody {
    std::string lr_id;
};

/// Reads a reveal body: the JSON body reader's rejections, then 422 for a missing or non-text
/// "lr_id".
Read<RevealBody> read_reveal_body(const Request& request);

Result<Response> handle_open_external(ServerState& state, const Request& request);

} // namespace server
