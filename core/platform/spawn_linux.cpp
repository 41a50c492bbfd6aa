// Children started by a clone that shares our memory until its exec (as vfork), reporting a failed
// start in that memory; and a forked copy for work without exec.
#include "core/platform/spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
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

struct ChildStart {
    const SpawnOptions* options;
    sigset_t caller_mask;
    pid_t parent;
    char* const* files; ///< null-terminated
    char* const* argv;
    char* const* envp;
    int start_errno = 0; ///< written by the child when its start fails
};

constexpr std::size_t kChildStack = 64 * 1024;

// In the child, before exec: only system calls. Returns the errno of the failed step.
int start_child(const ChildStart& start) {
    const SpawnOptions& options = *start.options;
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
    sigset_t mask = start.caller_mask;
    if (options.clear_signal_mask) sigemptyset(&mask);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    if (options.end_with_parent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != start.parent) ::_exit(128 + SIGTERM);
    }
    if (int err = place_stream(options.std_in, 0, O_RDONLY)) return err;
    if (int err = place_stream(options.std_out, 1, O_WRONLY)) return err;
    if (int err = place_stream(options.std_err, 2, O_WRONLY)) return err;
    // execvp's rules: a folder without the file (or not a folder) is passed over, one without
    // permission is remembered, any other failure ends the search.
    bool denied = false;
    int err = ENOENT;
    for (char* const* file = start.files; *file; ++file) {
        ::execve(*file, start.argv, start.envp);
        err = errno;
        if (err == EACCES) denied = true;
        else if (err != ENOENT && err != ENOTDIR && err != ESTALE && err != ENODEV &&
                 err != ETIMEDOUT)
            return err;
    }
    return denied ? EACCES : err;
}

int child_main(void* arg) {
    auto* start = static_cast<ChildStart*>(arg);
    start->start_errno = start_child(*start);
    ::_exit(127);
}

} // namespace

Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const SpawnOptions& options) {
    // Everything the child needs is built first: the child only makes system calls.
    const std::string what = "cannot start " + program;
    std::vector<std::string> file_text = candidates(program, options.search_path);
    std::vector<char*> files = pointers(file_text);
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers(argv_text);
    std::vector<std::string> env_text = options.environment.value_or(std::vector<std::string>{});
    std::vector<char*> env = pointers(env_text);

    // The child shares our memory until its exec (no copy of a large process, no over-commit
    // refusal) on a stack of its own; we are suspended meanwhile, so it reports in `start`.
    void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return std::unexpected(failure(what, errno));
    ChildStart start{.options = &options,
                     .parent = ::getpid(),
                     .files = files.data(),
                     .argv = argv.data(),
                     .envp = options.environment ? env.data() : environ};
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &start.caller_mask);
    const pid_t pid = ::clone(child_main, static_cast<char*>(stack) + kChildStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &start.caller_mask, nullptr);
    ::munmap(stack, kChildStack);
    if (pid < 0) return std::unexpected(failure(what, clone_errno));
    if (start.start_errno != 0) {
        (void)wait_child(pid, what);
        return std::unexpected(failure(what, start.start_errno));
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
