// Runs one operation in a forked child as an ordinary user, so that permission checks apply
// even when the tests run as root (root ignores folder permissions).
#pragma once

#include "core/common/result.hpp"

#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

/// What `op` returned in a child that dropped root for "nobody" (65534) first; as is when the
/// tests do not run as root. An empty text when the child could not drop root or ended abnormally.
inline std::string run_unprivileged(const std::function<std::string()>& op) {
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
        const std::string msg = op();
        [[maybe_unused]] auto n = ::write(fds[1], msg.data(), msg.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

/// "ok" when `op` succeeded in the unprivileged child, else its error message.
inline std::string run_unprivileged(const std::function<Result<void>()>& op) {
    return run_unprivileged(std::function<std::string()>([&op] {
        auto done = op();
        return done ? std::string("ok") : done.error().message;
    }));
}

} // namespace testing_support
