// A sign-in page opened in the user's browser through a private launcher file, so that its
// address (which carries the sign-in's state) never reaches a command line or the log.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// Writes `url` into the launcher file `file_name` and opens it; returns the file, which the
/// caller removes once the sign-in ends. Failures are logged as "<what>: ..." and otherwise
/// ignored: the caller's wait then runs out.
std::optional<std::filesystem::path> open_sign_in_page(const ServerState& state,
                                                       const std::string& url,
                                                       const char* file_name,
                                                       std::string_view what);

} // namespace server
