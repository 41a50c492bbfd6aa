// Common start of both processes: port, application context, update channel, panic hook,
// launch path, start-up line; then the role chosen by WRENLO_WORKER.
#include "desktop/startup/run.hpp"

#include "core/app_bundle/app_bundle.hpp"
#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "desktop/platform/env.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/platform/thread.hpp"
#include "desktop/server/port.hpp"
#include "desktop/server/update_channel.hpp"
#include "desktop/startup/app_context.hpp"
#include "desktop/startup/supervisor.hpp"
#include "desktop/startup/worker.hpp"

#include <cstdio>
#include <cstdlib>

namespace startup {

namespace {

// Takes either process from its first step to its role: it settles the port, builds the context on
// a separate thread, sets the update channel, then hands over to the worker or the supervisor,
// whose result becomes the exit code. The two constants are the exit codes for a start that
// returns before a role is chosen.
constexpr int port_refused = 2;
constexpr int panicked = 101;

void record_launch_path() {
    auto exe = platform::current_exe();
    // A path that is unknown or not UTF-8 is passed over silently; a failed write is only
    // reported, and the start goes on.
    if (!exe || !platform::is_utf8(exe->native())) return;
    auto recorded = app_bundle::record_launch_path(config::app_support_dir(), exe->native());
    if (!recorded) {
        auto line = "[wrenlo] could not record the launch path: " +
                    applog::escape_control(recorded.error().message) + "\n";
        std::fputs(line.c_str(), stderr);
    }
}

} // namespace

void startup_log(std::string_view text) { applog::durable(text); }

int run(int argc, char** argv, const app_assets::AssetTable& assets) {
    // Drops the program name. With argc 0 both ends are argv, giving an empty list.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

    if (auto refusal = server::init_port()) {
        applog::durable("FATAL " + *refusal);
        return port_refused;
    }

    // The thread fills this local by reference, so it must have finished before the context is
    // read below.
    AppContext context;
    auto built = platform::run_on_thread("app-context", CONTEXT_STACK_BYTES,
                                         [&context, &assets] { context = build_app_context(assets); });
    if (!built && built.error().code == Errc::unavailable)
        applog::panic("unable to create thread with 8MiB stack");
    if (!built) {
        auto line = "[wrenlo] the generated application context panicked during creation: " +
                    built.error().message + "\n";
        std::fputs(line.c_str(), stderr);
        return panicked;
    }

    if (auto endpoint = first_updater_endpoint(context))
        server::set_update_channel_from_endpoint(*endpoint);
    applog::install_panic_hook();
    record_launch_path();
    applog::durable("startup v" + context.version + " — no CoreML on this platform");

    // Presence alone decides: WRENLO_WORKER=0 also selects the worker.
    if (std::getenv("WRENLO_WORKER")) return run_worker(context, args);
    return run_supervisor(context, args);
}

} // namespace startup
