// posix_spawnp with pipes for the helper programs of the start-up dialogs.
#include "desktop/platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

Result<Captured> run_capture(const std::string &program, const std::vector<std::string> &args) {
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
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0)
            result.out.append(buffer, static_cast<std::size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    ::close(out[0]);
    result.exit_code = wait_code(pid);
    return result;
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
