// Runs a function in a forked child pinned to fewer processors than this process may use: the way
// tests see what pools and sessions are sized to under `taskset`.
#pragma once

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace testing_support {

/// Runs `body` in a forked child whose affinity mask is the first `cores` processors of ours and
/// returns the text it gave, or a text saying how the child failed (not pinned, ended badly, no
/// end within two minutes: it is then killed); nothing when we may use fewer processors.
inline std::optional<std::string> text_from_pinned_child(unsigned cores,
                                                         const std::function<std::string()>& body) {
    cpu_set_t ours, narrowed;
    CPU_ZERO(&ours);
    CPU_ZERO(&narrowed);
    if (::sched_getaffinity(0, sizeof ours, &ours) != 0) return std::nullopt;
    unsigned taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
        if (CPU_ISSET(cpu, &ours)) {
            CPU_SET(cpu, &narrowed);
            ++taken;
        }
    if (taken < cores) return std::nullopt;
    int fds[2];
    if (::pipe(fds) != 0) return "<no pipe>";
    const pid_t child = ::fork();
    if (child == -1) return "<no fork>";
    if (child == 0) {
        ::close(fds[0]);
        if (::sched_setaffinity(0, sizeof narrowed, &narrowed) != 0) ::_exit(2);
        const std::string text = body();
        ssize_t written = 0;
        while (written < ssize_t(text.size())) {
            const ssize_t n = ::write(fds[1], text.data() + written, text.size() - written);
            if (n <= 0) ::_exit(3);
            written += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    bool ended = false;
    while (!ended) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{fds[0], POLLIN, 0};
        if (left.count() <= 0) break;
        const int polled = ::poll(&readable, 1, int(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        char buffer[256];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, std::size_t(n));
        else if (n == 0)
            ended = true;
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) return "<no end within two minutes>";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child ended with status " + std::to_string(status) + ">";
    return text;
}

} // namespace testing_support
