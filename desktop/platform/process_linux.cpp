// fork/exec with a close-on-exec pipe that reports a failed exec, and stop-signal forwarding.
#include "desktop/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> running_child{0};
std::atomic<int> signal_before_child{0};

void forward_signal(int sig, siginfo_t* info, void*) {
    pid_t child = running_child.load();
    if (child <= 0) {
        signal_before_child.store(sig);
        return;
    }
    // A signal the kernel sent to the whole terminal group has reached the child already.
    if (info && info->si_code == SI_KERNEL) return;
    ::kill(child, sig);
}

Error io_error(const std::string& step, const std::filesystem::path& path, int err) {
    return Error{Errc::io, step + " " + path.string() + ": " + std::strerror(err)};
}

std::vector<std::string> merged_environment(const EnvVars& extra_env) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [key, value] : extra_env) replaced = replaced || key == name;
        if (!replaced) env.emplace_back(text);
    }
    for (const auto& [key, value] : extra_env) env.push_back(key + "=" + value);
    return env;
}

} // namespace

Result<int> run_and_wait(const std::filesystem::path& exe, const std::vector<std::string>& args,
                         const EnvVars& extra_env) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    std::vector<std::string> env_text = merged_environment(extra_env);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe_text = exe.string();
    std::vector<std::string> argv_text{exe_text};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(io_error("cannot start", exe, errno));

    struct sigaction forward {};
    forward.sa_sigaction = forward_signal;
    forward.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&forward.sa_mask);
    struct sigaction previous[std::size(forwarded_signals)];
    sigset_t stop_set, old_mask;
    sigemptyset(&stop_set);
    for (int sig : forwarded_signals) sigaddset(&stop_set, sig);
    running_child.store(0);
    signal_before_child.store(0);
    for (std::size_t i = 0; i < std::size(forwarded_signals); ++i)
        ::sigaction(forwarded_signals[i], &forward, &previous[i]);
    // A caller may have blocked them; the wait must see them to pass them on.
    ::pthread_sigmask(SIG_UNBLOCK, &stop_set, &old_mask);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(128 + SIGTERM);
        ::execve(argv[0], argv.data(), envp.data());
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    int fork_errno = errno;
    ::close(report[1]);

    auto restore = [&] {
        running_child.store(0);
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        for (std::size_t i = 0; i < std::size(forwarded_signals); ++i)
            ::sigaction(forwarded_signals[i], &previous[i], nullptr);
    };
    if (pid < 0) {
        ::close(report[0]);
        restore();
        return std::unexpected(io_error("cannot start", exe, fork_errno));
    }
    running_child.store(pid);
    if (int early = signal_before_child.exchange(0)) ::kill(pid, early);

    int exec_errno = 0;
    ssize_t got;
    do got = ::read(report[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            int err = errno;
            restore();
            return std::unexpected(io_error("cannot wait for", exe, err));
        }
    }
    restore();
    if (got == static_cast<ssize_t>(sizeof exec_errno))
        return std::unexpected(io_error("cannot start", exe, exec_errno));
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

Result<void> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    std::string exe_text = exe.string();
    std::vector<std::string> argv_text{exe_text};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(io_error("cannot start", exe, errno));
    pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), environ);
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    int fork_errno = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(io_error("cannot start", exe, fork_errno));
    }
    int exec_errno = 0;
    ssize_t got;
    do got = ::read(report[0], &exec_errno, sizeof exec_errno);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof exec_errno)) {
        ::waitpid(pid, nullptr, 0);
        return std::unexpected(io_error("cannot start", exe, exec_errno));
    }
    return {};
}

Result<std::filesystem::path> current_exe() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return std::unexpected(io_error("cannot read", "/proc/self/exe", errno));
    if (static_cast<std::size_t>(n) >= sizeof buffer)
        return fail(Errc::io, "cannot read /proc/self/exe: path too long");
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

} // namespace platform
