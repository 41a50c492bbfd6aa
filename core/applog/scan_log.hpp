// The scan performance log: one summary line per ingested photo and per finished scan run.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace applog {

/// "wrenlo-scan-perf.log" beside the application log, or nothing when that has no path.
std::optional<std::filesystem::path> scan_log_path();

/// Writes "[wrenlo] <text>" to stderr, then "<unix seconds> <text>" to the scan performance
/// log (rotating at 2 MiB like the application log). Never fails: without a log path the line
/// goes to stderr only.
void scan_log(std::string_view text);

} // namespace applog
