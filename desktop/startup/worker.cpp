// Worker steps. Steps whose parts are not in this build yet say so where they belong; each
// keeps its place in the order so those parts slot in without reshuffling the start.
#include "desktop/startup/worker.hpp"

#include "core/applog/applog.hpp"
#include "core/config/config.hpp"
#include "desktop/platform/process.hpp"
#include "desktop/platform/stop_signals.hpp"
#include "desktop/shell/headless_shell.hpp"

#include <cstdlib>
#include <mutex>

namespace startup {

namespace {

// Where stop signals go: nowhere yet (the process ends) until the event loop runs.
std::mutex stop_mutex;
std::weak_ptr<shell::Shell> stop_target;

void on_stop_signal(int sig) {
    std::lock_guard lock(stop_mutex);
    if (auto target = stop_target.lock()) {
        target->request_exit(0);
        return;
    }
    std::_Exit(128 + sig);
}

} // namespace

WorkerStart::WorkerStart(const AppContext& context, std::vector<std::string> args)
    : context_(context), args_(std::move(args)) {}

void WorkerStart::leave_worker_role() { ::unsetenv("WRENLO_WORKER"); }

void WorkerStart::watch_stop_requests() {
    if (auto watching = platform::watch_stop_signals(on_stop_signal); !watching)
        applog::durable("[startup] " + watching.error().message);
}

void WorkerStart::take_startup_lock() { startup_lock_ = config::startup_lock(); }

void WorkerStart::settle_data_folder() {
    // The staged data-folder move, the folder checks with their questions to the user and the
    // resources-folder check come with the data-folder guard; until then the configured
    // folder is used as it is.
    data_dir_ = config::resolve_data_dir();
}

void WorkerStart::open_database() {
    // The database open loop (pending restore, open, other-instance check, another folder on
    // failure) and the success record come with the database layer.
}

void WorkerStart::release_startup_lock() { startup_lock_.reset(); }

void WorkerStart::build_server_state() {
    // Index repair, the data folder's replacement taxonomy, the thumbnails folder and the
    // shared server state come with the database layer and the server state.
}

void WorkerStart::build_shell() {
    auto exe = platform::current_exe();
    shell::HeadlessShell::Options options;
    // Resources installed with the program lie beside the executable.
    if (exe) options.resource_dir = exe->parent_path();
    options.args = args_;
    options.schemes = context_.deep_link_schemes;
    shell_ = std::make_shared<shell::HeadlessShell>(std::move(options));
}

int WorkerStart::run_event_loop() {
    {
        std::lock_guard lock(stop_mutex);
        stop_target = shell_;
    }
    const int code = shell_->run([](shell::Shell&, shell::RunEvent&) {});
    if (shell_->restart_requested()) {
        if (auto exe = platform::current_exe()) (void)platform::spawn_detached(*exe, args_);
    }
    return code;
}

int run_worker(const AppContext& context, const std::vector<std::string>& args) {
    WorkerStart start(context, args);
    start.leave_worker_role();
    start.watch_stop_requests();
    start.take_startup_lock();
    start.settle_data_folder();
    start.open_database();
    start.release_startup_lock();
    start.build_server_state();
    start.build_shell();
    return start.run_event_loop();
}

} // namespace startup
