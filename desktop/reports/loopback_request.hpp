// One request of the application to its own local API (127.0.0.1), over libcurl, with the local
// API token attached: the page's reports and the live diagnostics fetched on its behalf.
#pragma once

#include "core/common/result.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace server {

struct LoopbackAnswer {
    long status = 0;
    std::string body;
};

/// POSTs `json_body` to `base_url` + `path` with "Authorization: Bearer <token>" (no time-out,
/// no redirects). Every status is an answer; fails with Errc::unavailable and the client's text
/// when no answer arrives.
Result<LoopbackAnswer> loopback_post(const std::string& base_url, const std::string& path,
                                     const std::string& json_body, const std::string& token);

/// GETs `base_url` + `path` with "Authorization: Bearer <token>" (no redirects), giving up after
/// `limit`. Every status is an answer; fails with Errc::timeout or Errc::unavailable and the
/// client's text when no answer arrives in time.
Result<LoopbackAnswer> loopback_get(const std::string& base_url, const std::string& path,
                                    const std::string& token, std::chrono::milliseconds limit);

/// The failure of an answer whose status is 400 to 599: "HTTP status client error (404 Not
/// Found) for url (<url>)" or "HTTP status server error (…)"; nothing for other statuses.
std::optional<std::string> status_error(long status, const std::string& url);

} // namespace server
