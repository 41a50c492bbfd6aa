// The application's durable log: one line per call, appended and closed before returning.
#pragma once

#include <filesystem>
#include <optional>
#include <source_location>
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

/// Installs the panic hook (only the first call does anything): from then on every panic, and
/// every uncaught exception (through std::set_terminate), writes "PANIC at file:line:col: message"
/// to the log before the process ends with exit code 101.
void install_panic_hook();

/// An unrecoverable internal failure: logs the panic line when the hook is installed, reports
/// "thread '<name>' panicked at file:line:col:" and the message on stderr, and ends the process
/// at once with exit code 101 (no destructors run). Never returns.
[[noreturn]] void panic(std::string_view message,
                        std::source_location where = std::source_location::current());

/// Escapes control characters of outside text (paths, URLs, client ids) before it is formatted
/// into a log message, so that no outside text can forge a log line.
std::string escape_control(std::string_view text);

} // namespace applog
