// Whole-line writes to standard error and standard output, one system call each, so that lines
// of concurrent requests never interleave.
#pragma once

#include <string_view>

namespace server {

/// Writes `line` and a line feed to standard error; a closed or absent stream is ignored.
void stderr_line(std::string_view line);

/// Writes `line` and a line feed to standard output; a closed or absent stream is ignored.
void stdout_line(std::string_view line);

} // namespace server
