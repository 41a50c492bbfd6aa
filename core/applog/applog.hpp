// The application's durable log: one line per call, appended and closed before returning.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace applog {

/// Writes "[wrenlo] <message>" to stderr, then "<timestamp> [wrenlo] <message>" to the log.
/// Never fails: a log that cannot be written is skipped.
void durable(std::string_view message);

/// The same line to the application log only (no stderr). Never fails.
void durable_only(std::string_view message);

/// "<timestamp> <message>" to the performance log. Never fails.
void perf_write(std::string_view message);

/// Appends one finished line to `path` (rotating at 2 MiB to "<name>.log.1"); nothing when
/// `path` is absent or cannot be written.
void write_line(const std::optional<std::filesystem::path>& path, std::string_view line);

/// Current UTC time as "YYYY-MM-DDTHH:MM:SSZ" (times before 1970 read as the epoch).
std::string utc_timestamp();

/// ${XDG_STATE_HOME:-$HOME/.local/state}/io.vuda.Wrenlo/logs/wrenlo.log, or nothing when
/// neither variable is set. Computed afresh from the environment at every call.
std::optional<std::filesystem::path> log_path();

/// "wrenlo-perf.log" beside the application log, or nothing when that has no path.
std::optional<std::filesystem::path> perf_log_path();

/// Escapes control characters of outside text (paths, URLs, client ids) before it is formatted
/// into a log message, so that no outside text can forge a log line.
std::string escape_control(std::string_view text);

} // namespace applog
