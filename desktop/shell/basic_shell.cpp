// The shared part of the shells: launch facts, handlers and the exit-request loop.
#include "desktop/shell/basic_shell.hpp"

#include <algorithm>

namespace shell {

// Holds the state the shells share and runs the loop that turns exit requests into events. Other
// threads post requests under `mutex_` and wake run(), which offers each wake-up to the callback
// and returns once an exit is not prevented. Launch facts are set here and only read by the
// methods below, so they need no lock; the menu, handlers, added schemes and exit fields do.
BasicShell::BasicShell(Launch launch) : launch_(std::move(launch)) {}

// Requests that arrive before run() wakes merge into one event with the last code: codes 0 and
// then 3 give one event with 3, while exit_requests() counts 2.
void BasicShell::request_exit(int code) {
    std::lock_guard lock(mutex_);
    ++exit_requests_;
    exit_pending_ = true;
    exit_code_ = code;
    wake_.notify_all();
}

void BasicShell::request_restart() {
    {
        // The inner scope releases the lock before request_exit takes it again, and the flag is
        // set before the loop can wake.
        std::lock_guard lock(mutex_);
        restart_ = true;
    }
    request_exit(0);
}

bool BasicShell::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
}

std::optional<std::filesystem::path> BasicShell::resource_dir() const {
    return launch_.resource_dir;
}

std::optional<std::filesystem::path> BasicShell::config_dir() const {
    return launch_.config_dir;
}

std::vector<std::string> BasicShell::launch_arguments() const {
    std::vector<std::string> arguments{launch_.program};
    arguments.insert(arguments.end(), launch_.args.begin(), launch_.args.end());
    return arguments;
}

void BasicShell::add_deep_link_scheme(std::string scheme) {
    std::lock_guard lock(mutex_);
    if (std::find(launch_.schemes.begin(), launch_.schemes.end(), scheme) != launch_.schemes.end() ||
        std::find(added_schemes_.begin(), added_schemes_.end(), scheme) != added_schemes_.end())
        return;
    added_schemes_.push_back(std::move(scheme));
}

std::vector<std::string> BasicShell::deep_link_schemes() const {
    std::vector<std::string> schemes = launch_.schemes;
    std::lock_guard lock(mutex_);
    schemes.insert(schemes.end(), added_schemes_.begin(), added_schemes_.end());
    return schemes;
}

bool BasicShell::is_deep_link(const std::string& arg) const {
    // For the scheme "app", "app:x" matches, while "apple:x" and a bare "app" do not; the size
    // test keeps the index in range.
    for (const auto& scheme : deep_link_schemes())
        if (arg.size() > scheme.size() && arg.starts_with(scheme) && arg[scheme.size()] == ':')
            return true;
    return false;
}

std::optional<std::vector<std::string>> BasicShell::launch_deep_links() const {
    std::vector<std::string> links;
    for (const auto& arg : launch_.args)
        if (is_deep_link(arg)) links.push_back(arg);
    return links;
}

std::optional<Menu> BasicShell::menu() const {
    std::lock_guard lock(mutex_);
    return menu_;
}

void BasicShell::set_menu(Menu menu) {
    std::lock_guard lock(mutex_);
    menu_ = std::move(menu);
}

void BasicShell::on_deep_link(DeepLinkHandler handler) {
    std::lock_guard lock(mutex_);
    deep_link_handler_ = std::move(handler);
}

void BasicShell::on_command(CommandHandler handler) {
    std::lock_guard lock(mutex_);
    command_handler_ = std::move(handler);
}

// Returns a copy, so a caller can run the handler without holding the lock.
DeepLinkHandler BasicShell::deep_link_handler() const {
    std::lock_guard lock(mutex_);
    return deep_link_handler_;
}

CommandHandler BasicShell::command_handler() const {
    std::lock_guard lock(mutex_);
    return command_handler_;
}

int BasicShell::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
}

int BasicShell::run(const RunCallback& on_event) {
    std::unique_lock lock(mutex_);
    for (;;) {
        // The predicate also catches a request made before run() started.
        wake_.wait(lock, [this] { return exit_pending_; });
        // Cleared before the callback, so a request made during it is kept for the next round.
        exit_pending_ = false;
        const int code = exit_code_;
        // The callback may call methods that lock `mutex_`, so it must run unlocked.
        lock.unlock();
        RunEvent request(RunEventKind::exit_requested, code);
        on_event(*this, request);
        if (!request.exit_prevented()) {
            RunEvent exit(RunEventKind::exit, code);
            on_event(*this, exit);
            return code;
        }
        lock.lock();
    }
}

} // namespace shell
