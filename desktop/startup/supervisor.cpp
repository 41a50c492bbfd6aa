// Supervisor: the user's process; the application itself runs in the worker it starts.
#include "desktop/startup/supervisor.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/startup/worker.hpp"

#include <thread>

namespace startup {

namespace {

// Non-zero, so a failed start also qualifies for the relaunch in supervise.
constexpr int could_not_start = 127;

int start_worker(const std::filesystem::path& exe, const std::vector<std::string>& args) {
    auto status = platform::run_and_wait(exe, args, {{"WRENLO_WORKER", "1"}});
    if (status) return *status;
    applog::durable("supervisor: could not start the worker (" +
                    applog::escape_control(status.error().message) + ")");
    return could_not_start;
}

} // namespace

int supervise(const std::filesystem::path& exe, const std::vector<std::string>& args,
              const std::filesystem::path& marker) {
    int code = start_worker(exe, args);
    std::error_code ec;
    // Both conditions count: a clean exit ignores a leftover marker, and a failure without one is
    // returned as it is. With the marker present, a worker ended by signal 11 (code 139) is
    // started again, and if that run ends with 0, the result is 0. An error while looking for the
    // marker goes into ec and reads as absent.
    if (code != 0 && std::filesystem::exists(marker, ec)) {
        applog::durable(
            "supervisor: worker crashed during GPU model load → relaunching once (CPU fallback)");
        std::this_thread::sleep_for(RELAUNCH_DELAY);
        // The second result is not tested again, so a worker that keeps crashing cannot cause an
        // endless loop.
        code = start_worker(exe, args);
    }
    return code;
}

int run_supervisor(const AppContext& context, const std::vector<std::string>& args) {
    auto exe = platform::current_exe();
    if (!exe) {
        applog::durable("supervisor: current_exe failed (" +
                        applog::escape_control(exe.error().message) + ") — running app directly");
        // In this branch no child process exists, so a crash here gets no relaunch.
        return run_worker(context, args);
    }
    const auto marker = config::resolve_data_dir() / "bioclip-accel.attempt";
    return supervise(*exe, args, marker);
}

} // namespace startup
