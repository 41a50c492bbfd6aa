// The scan performance log.
#include "core/applog/scan_log.hpp"

#include "core/applog/applog.hpp"

#include <chrono>
#include <cstdio>
#include <string>

namespace applog {

std::optional<std::filesystem::path> scan_log_path() {
    auto log = log_path();
    if (!log) return std::nullopt;
    return log->parent_path() / "wrenlo-scan-perf.log";
}

void scan_log(std::string_view text) {
    std::string err = "[wrenlo] ";
    err += text;
    err += '\n';
    std::fwrite(err.data(), 1, err.size(), stderr);
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    std::string line = std::to_string(secs < 0 ? 0 : secs);
    line += ' ';
    line += text;
    line += '\n';
    // A line per photo: the file rotates at the application log's size limit.
    write_line(scan_log_path(), line);
}

} // namespace applog
