// Helper programs of the start-up dialogs, started through core/platform/spawn with pipes.
#include "desktop/platform/child_process.hpp"

#include "core/platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace platform {

namespace {

Error start_error(const std::string &program, int err) {
    return Error{Errc::io, "cannot start " + program + ": " + std::strerror(err)};
}

// The exit code (128 + the signal number after a signal), or -1 when the wait fails.
int wait_code(pid_t pid) {
    auto end = wait_child(pid, "wait");
    return end ? end->code() : -1;
}

/// Reads the child's output until it closes the pipe or `deadline` passes (the clock's last
/// time: no limit); a late child is killed. Returns false when the deadline ended the read.
bool read_until(int fd, pid_t pid, std::string &out,
                std::chrono::steady_clock::time_point deadline) {
    char buffer[4096];
    while (true) {
        if (deadline != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                ::kill(pid, SIGKILL);
                return false;
            }
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return true;
    }
}

Result<Captured> capture(const std::string &program, const std::vector<std::string> &args,
                         std::optional<std::chrono::milliseconds> limit) {
    const auto deadline = limit ? std::chrono::steady_clock::now() + *limit
                                : std::chrono::steady_clock::time_point::max();
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(start_error(program, errno));
    auto pid = spawn(program, args,
                     {.search_path = true,
                      .std_in = {ChildStream::null},
                      .std_out = ChildStream::to(out[1]),
                      .std_err = {ChildStream::null}});
    ::close(out[1]);
    if (!pid) {
        ::close(out[0]);
        return std::unexpected(pid.error());
    }
    Captured result;
    const bool in_time = read_until(out[0], *pid, result.out, deadline);
    ::close(out[0]);
    result.exit_code = wait_code(*pid);
    if (!in_time)
        return std::unexpected(Error{Errc::timeout, program + " did not end in time"});
    return result;
}

} // namespace

Result<Captured> run_capture(const std::string &program, const std::vector<std::string> &args) {
    return capture(program, args, std::nullopt);
}

Result<Captured> run_capture(const std::string &program, const std::vector<std::string> &args,
                             std::chrono::milliseconds limit) {
    return capture(program, args, limit);
}

Result<BackgroundChild> BackgroundChild::start(const std::string &program,
                                               const std::vector<std::string> &args) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return std::unexpected(start_error(program, errno));
    auto pid = spawn(program, args,
                     {.search_path = true,
                      .std_in = ChildStream::to(in[0]),
                      .std_out = {ChildStream::null},
                      .std_err = {ChildStream::null}});
    ::close(in[0]);
    if (!pid) {
        ::close(in[1]);
        return std::unexpected(pid.error());
    }
    return BackgroundChild(*pid, in[1]);
}

BackgroundChild::BackgroundChild(BackgroundChild &&other) noexcept
    : pid_(other.pid_), stdin_fd_(other.stdin_fd_) {
    other.pid_ = -1;
    other.stdin_fd_ = -1;
}

BackgroundChild &BackgroundChild::operator=(BackgroundChild &&other) noexcept {
    if (this != &other) {
        stop();
        pid_ = other.pid_;
        stdin_fd_ = other.stdin_fd_;
        other.pid_ = -1;
        other.stdin_fd_ = -1;
    }
    return *this;
}

BackgroundChild::~BackgroundChild() {
    stop();
}

void BackgroundChild::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        (void)wait_code(pid_);
    }
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    pid_ = -1;
    stdin_fd_ = -1;
}

} // namespace platform
