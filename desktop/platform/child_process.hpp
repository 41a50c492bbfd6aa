// Helper programs run with an argument vector (never through a shell): one whose output is read,
// and one that runs beside the caller until it is dropped.
#pragma once

#include "core/common/result.hpp"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

struct Captured {
    int exit_code = -1; ///< the exit code, or 128 + the signal number
    std::string out;    ///< everything written on standard output
};

/// Runs `program` (looked up in PATH) with `args`, standard input from /dev/null, standard error
/// discarded, and waits for it. Fails with Errc::io when it cannot be started.
Result<Captured> run_capture(const std::string &program, const std::vector<std::string> &args);

/// The same, but a program still running after `limit` is killed (SIGKILL) and reaped; the output
/// read so far is kept and Errc::timeout is returned.
Result<Captured> run_capture(const std::string &program, const std::vector<std::string> &args,
                             std::chrono::milliseconds limit);

/// A program running beside the caller; its standard input stays open (and empty) while it lives.
/// Dropping it ends the program (SIGTERM), waits for it and closes the pipe; failures are ignored.
class BackgroundChild {
public:
    /// Starts `program` (looked up in PATH). Fails with Errc::io when it cannot be started.
    static Result<BackgroundChild> start(const std::string &program,
                                         const std::vector<std::string> &args);
    BackgroundChild(BackgroundChild &&other) noexcept;
    BackgroundChild &operator=(BackgroundChild &&other) noexcept;
    BackgroundChild(const BackgroundChild &) = delete;
    BackgroundChild &operator=(const BackgroundChild &) = delete;
    ~BackgroundChild();

    pid_t pid() const { return pid_; }

private:
    BackgroundChild(pid_t pid, int stdin_fd) : pid_(pid), stdin_fd_(stdin_fd) {}
    void stop();
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

} // namespace platform
