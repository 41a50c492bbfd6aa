// Headless shell: the event loop waits for exit requests; windows and page events go nowhere
// but into the record.
#include "desktop/shell/headless_shell.hpp"

namespace shell {

HeadlessShell::HeadlessShell(Options options) : options_(std::move(options)) {}

void HeadlessShell::emit(std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), payload.dump()});
}

bool HeadlessShell::has_window(std::string_view label) const {
    for (const auto& window : options_.windows)
        if (window == label) return true;
    return false;
}

void HeadlessShell::show_main_window() {
    std::lock_guard lock(mutex_);
    ++main_window_shows_;
}

void HeadlessShell::request_exit(int code) {
    std::lock_guard lock(mutex_);
    ++exit_requests_;
    exit_pending_ = true;
    exit_code_ = code;
    wake_.notify_all();
}

void HeadlessShell::request_restart() {
    {
        std::lock_guard lock(mutex_);
        restart_ = true;
    }
    request_exit(0);
}

bool HeadlessShell::restart_requested() const {
    std::lock_guard lock(mutex_);
    return restart_;
}

std::optional<std::filesystem::path> HeadlessShell::resource_dir() const {
    return options_.resource_dir;
}

std::optional<std::vector<std::string>> HeadlessShell::launch_deep_links() const {
    std::vector<std::string> links;
    for (const auto& arg : options_.args) {
        for (const auto& scheme : options_.schemes) {
            if (arg.size() > scheme.size() && arg.starts_with(scheme) && arg[scheme.size()] == ':') {
                links.push_back(arg);
                break;
            }
        }
    }
    return links;
}

void HeadlessShell::on_deep_link(DeepLinkHandler handler) {
    std::lock_guard lock(mutex_);
    deep_link_handler_ = std::move(handler);
}

Result<void> HeadlessShell::register_deep_link_schemes() {
    return fail(Errc::unsupported, "the headless shell registers no URI schemes");
}

bool HeadlessShell::deliver_deep_link(const std::vector<std::string>& urls) {
    DeepLinkHandler handler;
    {
        std::lock_guard lock(mutex_);
        handler = deep_link_handler_;
    }
    if (!handler) return false;
    handler(urls);
    return true;
}

int HeadlessShell::run(const RunCallback& on_event) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return exit_pending_; });
        exit_pending_ = false;
        const int code = exit_code_;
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

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

int HeadlessShell::main_window_shows() const {
    std::lock_guard lock(mutex_);
    return main_window_shows_;
}

int HeadlessShell::exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
}

} // namespace shell
