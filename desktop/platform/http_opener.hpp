// The one http(s) opener of the back-end: web pages open in the user's default browser only
// for http(s) addresses, validated (and normalised) one way for every caller.
#pragma once

#include "core/common/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class DesktopServices;

inline constexpr std::string_view ONLY_HTTP_URLS = "only http(s) URLs allowed";

/// `text` trimmed and parsed as an absolute http or https URL with a non-empty host, in its
/// normalised form (scheme and host lower case, a bare host gaining the path "/"); nothing for
/// anything else.
std::optional<std::string> url_http_valide(std::string_view text);

/// Opens the validated `text` in the default browser without waiting. Fails with
/// Errc::invalid_argument ONLY_HTTP_URLS when it does not validate, else with the opener's error.
Result<void> ouvrir_url_http(DesktopServices& desktop, std::string_view text);

} // namespace platform
