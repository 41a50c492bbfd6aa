// Child processes: one way to start a program (a vfork-like start and exec, a failed start reported
// back), one wait, and a forked copy of this process that runs one function and exits.
#pragma once

#include "core/common/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace platform {

/// Where one standard stream of a child goes.
struct ChildStream {
    enum Kind { inherit, null, fd } kind = inherit;
    int descriptor = -1; ///< for `fd`: a descriptor of ours the stream becomes

    static ChildStream to(int descriptor) { return {fd, descriptor}; }
};

struct SpawnOptions {
    bool search_path = false; ///< a `program` without a slash is looked up in PATH
    /// "NAME=value" entries given instead of this process's environment (none: inherited).
    std::optional<std::vector<std::string>> environment;
    ChildStream std_in, std_out, std_err;
    bool clear_signal_mask = false; ///< the child starts with no signal blocked (else ours)
    bool end_with_parent = false;   ///< the child gets SIGTERM should this process die first
};

/// Starts `program` with `args` (argv[0] is `program` itself) and returns its process id without
/// waiting for it; the caller reaps it (`wait_child`). Fails with Errc::io "cannot start
/// <program>: <reason>" when the start, a stream or the exec fails (such a child is reaped here).
Result<pid_t> spawn(const std::string& program, const std::vector<std::string>& args,
                    const SpawnOptions& options = {});

/// How a child ended: the signal that ended it, else its exit code.
struct ChildEnd {
    int exit_code = 0; ///< when `signal` is 0
    int signal = 0;

    /// The shell's convention: the exit code, or 128 + the signal number.
    int code() const { return signal ? 128 + signal : exit_code; }
};

/// Waits for the child `pid` (through interruptions). Fails with Errc::io "<what>: <reason>".
Result<ChildEnd> wait_child(pid_t pid, std::string_view what);

/// Runs `work` in a forked copy of this process and waits for it; the copy exits with what `work`
/// returns. Only async-signal-safe calls may run in `work` (other threads' locks are frozen in the
/// copy). Fails with Errc::io "<what>: <reason>" when the fork or the wait fails.
Result<ChildEnd> fork_and_wait(const std::function<int()>& work, std::string_view what);

} // namespace platform
