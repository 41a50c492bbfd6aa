// fork/exec with a close-on-exec pipe on which the child reports a failed start.
#include "core/platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

Error failure(std::string_view what, int err) {
    return Error{Errc::io, std::string(what) + ": " + std::strerror(err)};
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The files to try, in order: `program` itself, or each PATH folder's entry as execvp looks.
std::vector<std::string> candidates(const std::string& program, bool search_path) {
    if (!search_path || program.empty() || program.find('/') != std::string::npos) return {program};
    const char* path = std::getenv("PATH");
    std::string_view folders = path ? path : "/bin:/usr/bin";
    std::vector<std::string> out;
    for (;;) {
        const auto colon = folders.find(':');
        const std::string_view folder = folders.substr(0, colon);
        out.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return out;
}

// In the child: makes `target` the stream `stream` names. Returns 0 or an errno value.
int place_stream(const ChildStream& stream, int target, int open_flags) {
    if (stream.kind == ChildStream::inherit) return 0;
    if (stream.kind == ChildStream::fd) {
        if (stream.descriptor == target)
            return ::fcntl(target, F_SETFD, 0) == 0 ? 0 : errno;
        return ::dup2(stream.descriptor, target) < 0 ? errno : 0;
    }
    const int null = ::open("/dev/null", open_flags);
    if (null < 0) return errno;
    if (null == target) return 0;
    const int err = ::dup2(null, target) < 0 ? errno : 0;
    ::close(null);
    return err;
}

// In the child after fork: only async-signal-safe calls. Returns the errno of the failed step.
int start_child(const SpawnOptions& options, const sigset_t& caller_mask, pid_t parent,
                const std::vector<char*>& files, char* const* argv, char* const* envp) {
    // Signals stay blocked until our handlers are gone: a handler of the caller's must not run in
    // the child (a stop handler would report to the caller's own pipe).
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) != 0) continue;
        if (action.sa_handler == SIG_IGN || action.sa_handler == SIG_DFL) continue;
        action.sa_handler = SIG_DFL;
        action.sa_flags = 0;
        ::sigaction(sig, &action, nullptr);
    }
    sigset_t mask = caller_mask;
    if (options.clear_signal_mask) sigemptyset(&mask);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (options.end_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(128 + SIGTERM);
    }
    if (int err = place_stream(options.std_in, 0, O_RDONLY)) return err;
    if (int err = place_stream(options.std_out, 1, O_WRONLY)) return err;
    if (int err = place_stream(options.std_err, 2, O_WRONLY)) return err;
    // execvp's rules: a folder without the file (or not a folder) is passed over, one without
    // permission is remembered, any other failure ends the search.
    bool denied = false;
    int err = ENOENT;
    for (char* file : files) {
        if (!file) break;
        ::execve(file, argv, envp);
        err = errno;
        if (err == EACCES) denied = true;
        else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV &&
                 err != ETIMEDOUT)
            return err;
    }
    return denied ? EACCES : err;
}

} // namespace

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const SpawnOptions& options) {
    // Everything the child needs is built before fork: after it only async-signal-safe calls.
    const std::string what = "cannot start " + program;
    std::vector<std::string> file_text = candidates(program, options.search_path);
    std::vector<char*> files = pointers(file_text);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argv_text);
    std::vector<std::string> env_text = options.environment.value_or(std::vector<std::string>{});
    std::vector<char*> env = pointers(env_text);
    char* const* envp = options.environment ? env.data() : environ;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::unexpected(failure(what, errno));
    const pid_t parent = ::getpid();
    sigset_t all, caller_mask;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &caller_mask);
    const pid_t pid = ::fork();
    if (pid == 0) {
        int err = start_child(options, caller_mask, parent, files, argv.data(), envp);
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    const int fork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &caller_mask, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(failure(what, fork_errno));
    }
    int start_errno = 0;
    ssize_t got;
    do got = ::read(report[0], &start_errno, sizeof start_errno);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof start_errno)) {
        (void)wait_child(pid, what);
        return std::unexpected(failure(what, start_errno));
    }
    return pid;
}

Result<ChildEnd> wait_child(pid_t pid, std::string_view what) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::unexpected(failure(what, errno));
    if (WIFSIGNALED(status)) return ChildEnd{.exit_code = 0, .signal = WTERMSIG(status)};
    return ChildEnd{.exit_code = WEXITSTATUS(status), .signal = 0};
}

Result<ChildEnd> fork_and_wait(const std::function<int()>& work, std::string_view what) {
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(failure(what, errno));
    if (pid == 0) ::_exit(work());
    return wait_child(pid, what);
}

} // namespace platform
