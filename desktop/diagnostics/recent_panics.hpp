// The last panic lines of the application log, for diagnostics.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// The lines holding "PANIC at" within the last 64 KiB of `text` (the window may start inside a
/// line or a character; invalid UTF-8 is replaced), at most the last 5, in file order.
std::vector<std::string> panic_lines_of(std::string_view text);

/// `panic_lines_of` over the log file at `log`: empty when there is none or it cannot be read.
/// Reads only the file's last 64 KiB.
std::vector<std::string> panic_lines_in(const std::optional<std::filesystem::path>& log);

/// `panic_lines_in` of the application log (`applog::log_path`).
std::vector<std::string> recent_panic_lines();

} // namespace server
