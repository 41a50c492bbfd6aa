// Application and performance log files, written line by line under one process-wide lock.
#include "core/applog/applog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace applog {

namespace {

constexpr std::uintmax_t rotate_at_bytes = 2 * 1024 * 1024;

std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string app_line(std::string_view message) {
    std::string line = utc_timestamp();
    line += " [wrenlo] ";
    line += message;
    line += '\n';
    return line;
}

} // namespace

std::optional<std::filesystem::path> log_path() {
    std::filesystem::path base;
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) base = state;
    else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".local" / "state";
    else return std::nullopt;
    return base / "io.vuda.Wrenlo" / "logs" / "wrenlo.log";
}

std::optional<std::filesystem::path> perf_log_path() {
    auto path = log_path();
    if (!path) return std::nullopt;
    return path->parent_path() / "wrenlo-perf.log";
}

std::string utc_timestamp() {
    using namespace std::chrono;
    auto secs = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    if (secs < 0) secs = 0;
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void write_line(const std::optional<std::filesystem::path>& path, std::string_view line) {
    if (!path) return;
    std::lock_guard lock(log_mutex());
    std::error_code ec;
    std::filesystem::create_directories(path->parent_path(), ec);
    if (ec) return;
    auto size = std::filesystem::file_size(*path, ec);
    if (!ec && size >= rotate_at_bytes) {
        auto rotated = *path;
        rotated.replace_extension("log.1");
        std::filesystem::rename(*path, rotated, ec); // a failed rename keeps appending to the big file
    }
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

void durable(std::string_view message) {
    std::string err = "[wrenlo] ";
    err += message;
    err += '\n';
    write_all(STDERR_FILENO, err);
    write_line(log_path(), app_line(message));
}

void durable_only(std::string_view message) { write_line(log_path(), app_line(message)); }

void perf_write(std::string_view message) {
    std::string line = utc_timestamp();
    line += ' ';
    line += message;
    line += '\n';
    write_line(perf_log_path(), line);
}

std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out;
}

} // namespace applog
