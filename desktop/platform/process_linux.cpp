// Children of the program started through core/platform/spawn, with stop-signal forwarding.
#include "desktop/platform/process.hpp"

#include "core/platform/spawn.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

// Runs children through `spawn` in two ways: waited for, with stop signals handed on, or left to
// themselves. The waiting path replaces the process-wide signal handlers and shares two atomics
// with its handler, so only one such run may be active at a time. A signal is either sent straight
// to the known child or remembered until its id is known. Handlers and signal mask are put back on
// success and on failure alike.
extern char** environ;

namespace platform {

namespace {

constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<pid_t> running_child{0};
std::atomic<int> signal_before_child{0};

void forward_signal(int sig, siginfo_t* info, void*) {
    // Runs inside a signal handler, where locks, allocation and logging are off limits; atomics
    // and `kill` are enough here.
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
        // An entry without "=" counts as a name in full. With PATH in `extra_env`, the inherited
        // "PATH=/bin" is left out and the new pair appended below, so the child does not see both.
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
    struct sigaction forward {};
    forward.sa_sigaction = forward_signal;
    forward.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&forward.sa_mask);
    struct sigaction previous[std::size(forwarded_signals)];
    sigset_t stop_set, old_mask;
    sigemptyset(&stop_set);
    for (int sig : forwarded_signals) sigaddset(&stop_set, sig);
    // Cleared before the handlers go in, so that nothing left from an earlier run is signalled or
    // passed on, and a signal arriving from here on is not wiped.
    running_child.store(0);
    signal_before_child.store(0);
    for (std::size_t i = 0; i < std::size(forwarded_signals); ++i)
        ::sigaction(forwarded_signals[i], &forward, &previous[i]);
    // A caller may have blocked them; the wait must see them to pass them on.
    ::pthread_sigmask(SIG_UNBLOCK, &stop_set, &old_mask);
    auto restore = [&] {
        // The id is dropped first: once the child has been waited for, the system may reuse its
        // number, and a late signal would hit a stranger. The mask comes back before the old
        // handlers, so signals the caller had blocked do not reach those.
        running_child.store(0);
        ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
        for (std::size_t i = 0; i < std::size(forwarded_signals); ++i)
            ::sigaction(forwarded_signals[i], &previous[i], nullptr);
    };

    auto pid = spawn(exe.string(), args,
                     {.environment = merged_environment(extra_env),
                      .clear_signal_mask = true,
                      .end_with_parent = true});
    if (!pid) {
        restore();
        return std::unexpected(pid.error());
    }
    // Publishing the id must come before reading the remembered signal. The other way round, a
    // signal landing between the two steps would be stored and not sent.
    running_child.store(*pid);
    // A stop that came while the child was starting is passed on now.
    if (int early = signal_before_child.exchange(0)) ::kill(*pid, early);
    auto end = wait_child(*pid, "cannot wait for " + exe.string());
    restore();
    if (!end) return std::unexpected(end.error());
    return end->code();
}

Result<void> spawn_detached(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    // Unlike `run_and_wait`, this does not ask for `end_with_parent`, and the returned id is
    // dropped because nobody waits on it.
    auto pid = spawn(exe.string(), args, {.clear_signal_mask = true});
    if (!pid) return std::unexpected(pid.error());
    return {};
}

Result<std::filesystem::path> current_exe() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0) return std::unexpected(io_error("cannot read", "/proc/self/exe", errno));
    // `readlink` cuts a long path silently and adds no terminator, so a completely filled buffer
    // may hold only part of the path and is refused.
    if (static_cast<std::size_t>(n) >= sizeof buffer)
        return fail(Errc::io, "cannot read /proc/self/exe: path too long");
    return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n)));
}

} // namespace platform
