// Application and performance log files, written line by line under one process-wide lock.
#include "core/applog/applog.hpp"

#include "core/platform/folders.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <stdexcept>

namespace applog {

namespace {

// Formats log lines, appends them to files and ends the process on a panic. durable, durable_only
// and perf_write each build a finished line and pass it to write_line, which rotates and appends
// under one mutex. panic and the terminate handler meet in end_with_panic, which logs through
// durable_only before it exits. Two flags keep that path from blocking on itself: writing_line is
// per thread and guards the lock, panicking is process-wide and cuts a second panic short.
constexpr std::uintmax_t rotate_at_bytes = 2 * 1024 * 1024;

// Built on first use, so a line logged while other static objects are still being initialised
// finds a ready mutex.
std::mutex& log_mutex() {
    static std::mutex m;
    return m;
}

// write may accept only part of the data, so the loop goes on with the rest. An interrupted call
// is repeated; another error drops what remains, as logging has no one to report to.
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

// Set while this thread writes a log line: a failure inside the writing itself that ends in a
// panic must not wait for the lock it already holds (its line is dropped instead).
thread_local bool writing_line = false;

std::atomic<bool> hook_installed{false};
std::atomic<bool> panicking{false};

std::string thread_name() {
    char name[32] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0 || !*name) return "<unnamed>";
    return name;
}

[[noreturn]] void end_with_panic(std::string_view location, std::string_view message) {
    if (panicking.exchange(true)) std::_Exit(101); // a panic while reporting a panic
    if (hook_installed.load()) {
        std::string line = "PANIC at ";
        line += location;
        line += ": ";
        line += message;
        durable_only(line);
    }
    std::string report = "thread '" + thread_name() + "' panicked at ";
    report += location;
    report += ":\n";
    report += message;
    report += '\n';
    write_all(STDERR_FILENO, report);
    std::_Exit(101);
}

std::string uncaught_message() {
    auto current = std::current_exception();
    // terminate can also be called with no exception in flight, and a null exception pointer must
    // not be rethrown.
    if (!current) return "terminate called without an active exception";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? text : "<non-string panic payload>";
    } catch (...) {
        return "<non-string panic payload>";
    }
}

[[noreturn]] void on_terminate() { end_with_panic("<uncaught exception>:0:0", uncaught_message()); }

} // namespace

std::optional<std::filesystem::path> log_path() {
    auto base = platform::state_base_dir();
    if (!base) return std::nullopt;
    return *base / "io.vuda.Wrenlo" / "logs" / "wrenlo.log";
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
    // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2.
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

void write_line(const std::optional<std::filesystem::path>& path, std::string_view line) {
    if (!path || writing_line) return;
    std::lock_guard lock(log_mutex());
    writing_line = true;
    // Clears the flag on every way out, including the early returns below; left set, it would
    // silence this thread for good.
    struct Reset {
        ~Reset() { writing_line = false; }
    } reset;
    std::error_code ec;
    // The logs name the user's folders and photos: their folder and files are owner-only.
    if (std::filesystem::create_directories(path->parent_path(), ec))
        std::filesystem::permissions(path->parent_path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace, ec);
    if (ec) return;
    // A file that does not exist yet sets the error code, which skips rotation; open then creates
    // it.
    auto size = std::filesystem::file_size(*path, ec);
    if (!ec && size >= rotate_at_bytes) {
        auto rotated = *path;
        // Turns "wrenlo.log" into "wrenlo.log.1". The rename replaces an earlier file of that
        // name, so one old generation is kept.
        rotated.replace_extension("log.1");
        std::filesystem::rename(*path, rotated, ec); // a failed rename keeps appending to the big file
    }
    // O_APPEND places each write at the current end of the file, even if another process is
    // logging too. The mode applies only when the file is created.
    int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, line);
    ::close(fd);
}

void durable(std::string_view message) {
    std::string err = "[wrenlo] ";
    err += message;
    err += '\n';
    // stderr comes first, so the message is seen even when the log has no path.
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

void install_panic_hook() {
    // The exchange lets exactly one caller through, even when threads race to install.
    if (hook_installed.exchange(true)) return;
    std::set_terminate(on_terminate);
}

void panic(std::string_view message, std::source_location where) {
    std::string location = where.file_name();
    location += ':';
    location += std::to_string(where.line());
    location += ':';
    location += std::to_string(where.column());
    end_with_panic(location, message);
}

std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The bytes are read as unsigned: with a signed char, UTF-8 bytes from 0x80 up would be
    // negative and pass the test below for control characters.
    for (unsigned char c : text) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char buf[8];
                // An escape byte, 0x1b, becomes the four characters \x1b, which fit the buffer
                // with their terminator.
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
