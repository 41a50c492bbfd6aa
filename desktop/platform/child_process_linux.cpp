// posix_spawnp with pipes for the helper programs of the start-up dialogs.
#include "desktop/platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

extern char **environ;

namespace platform {

namespace {

std::vector<char *> argv_of(const std::string &program, std::vector<std::string> &storage,
                            const std::vector<std::string> &args) {
    storage.clear();
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

Error start_error(const std::string &program, int err) {
    return Error{Errc::io, "cannot start " + program + ": " + std::strerror(err)};
}

int wait_code(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

namespace {

/// Reads the child's output until it closes the pipe or `deadline` passes (none: no limit); a late
/// child is killed. Returns false when the deadline ended the read.
bool read_until(int fd, pid_t pid, std::string &out,
                std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buffer[4096];
    while (true) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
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
    const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit)
                                : std::nullopt;
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(start_error(program, errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> storage;
    auto argv = argv_of(program, storage, args);
    pid_t pid = -1;
    const int err = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (err != 0) {
        ::close(out[0]);
        return std::unexpected(start_error(program, err));
    }
    Captured result;
    const bool in_time = read_until(out[0], pid, result.out, deadline);
    ::close(out[0]);
    result.exit_code = wait_code(pid);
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> storage;
    auto argv = argv_of(program, storage, args);
    pid_t pid = -1;
    const int err = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (err != 0) {
        ::close(in[1]);
        return std::unexpected(start_error(program, err));
    }
    return BackgroundChild(pid, in[1]);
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
