// The door of paths dropped on the program from outside: only absolute paths of existing regular
// files (and folders where a route takes them) go any further.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Why a dropped path is refused: "holds a NUL byte", "is not an absolute path", "does not
/// exist" or "is not a regular file" (devices, pipes, sockets; folders unless `folders`).
/// Nothing when it may be taken. An absolute path never reads as a program's option.
std::optional<std::string> dropped_path_refusal(std::string_view path, bool folders);

} // namespace server
