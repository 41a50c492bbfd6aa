// Headless shell: the event loop waits for exit requests; windows, commands and page events
// go nowhere but into the record.
#include "desktop/shell/headless_shell.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

namespace shell {

// Stands in for a desktop without a display: window calls change an in-memory state, append to an
// operation log, or both, and getters read the state back. The shell keeps one such window per
// configured label and records emitted events in the same way. Commands and deep links go straight
// to the installed handlers. Each window guards its state, log and handler with its own mutex, and
// handlers are called after that mutex is released.
HeadlessWindow::HeadlessWindow(std::string label) : label_(std::move(label)) {}

std::string HeadlessWindow::label() const {
    return label_;
}

Result<bool> HeadlessWindow::is_minimized() const {
    std::lock_guard lock(mutex_);
    return state_.minimized;
}

Result<bool> HeadlessWindow::is_fullscreen() const {
    std::lock_guard lock(mutex_);
    return state_.fullscreen;
}

Result<bool> HeadlessWindow::is_maximized() const {
    std::lock_guard lock(mutex_);
    return state_.maximized;
}

Result<double> HeadlessWindow::scale_factor() const {
    std::lock_guard lock(mutex_);
    // An unset value is reported as an error, so callers can tell an unknown scale from a real
    // number.
    if (!state_.scale_factor) return fail(Errc::unsupported, "no scale factor");
    return *state_.scale_factor;
}

Result<Point> HeadlessWindow::outer_position() const {
    std::lock_guard lock(mutex_);
    if (!state_.outer_position) return fail(Errc::unsupported, "no position");
    return *state_.outer_position;
}

Result<Size> HeadlessWindow::inner_size() const {
    std::lock_guard lock(mutex_);
    if (!state_.inner_size) return fail(Errc::unsupported, "no size");
    return *state_.inner_size;
}

Result<std::optional<Monitor>> HeadlessWindow::primary_monitor() const {
    std::lock_guard lock(mutex_);
    return state_.primary_monitor;
}

Result<std::vector<Monitor>> HeadlessWindow::available_monitors() const {
    std::lock_guard lock(mutex_);
    return state_.monitors;
}

Result<void> HeadlessWindow::set_size(Size logical) {
    std::lock_guard lock(mutex_);
    // Only the request is logged; inner_size keeps returning what the state held before.
    operations_.push_back(fmt::format("set_size {}x{}", logical.width, logical.height));
    return {};
}

Result<void> HeadlessWindow::set_position(Point logical) {
    std::lock_guard lock(mutex_);
    // As with set_size, outer_position does not follow the request.
    operations_.push_back(fmt::format("set_position {},{}", logical.x, logical.y));
    return {};
}

Result<void> HeadlessWindow::unminimize() {
    std::lock_guard lock(mutex_);
    // The flag is cleared and the call logged even when the window was not minimized.
    state_.minimized = false;
    operations_.emplace_back("unminimize");
    return {};
}

Result<bool> HeadlessWindow::is_visible() const {
    std::lock_guard lock(mutex_);
    return state_.visible;
}

Result<void> HeadlessWindow::navigate(const std::string& url, bool) {
    std::lock_guard lock(mutex_);
    // The address is logged as given and nothing is loaded; the flag argument is ignored.
    operations_.push_back("navigate " + url);
    return {};
}

Result<void> HeadlessWindow::show() {
    std::lock_guard lock(mutex_);
    state_.visible = true;
    operations_.emplace_back("show");
    return {};
}

Result<void> HeadlessWindow::maximize() {
    std::lock_guard lock(mutex_);
    // No operation here clears this flag again; only set_state can.
    state_.maximized = true;
    operations_.emplace_back("maximize");
    return {};
}

Result<void> HeadlessWindow::set_focus() {
    std::lock_guard lock(mutex_);
    // The state is left alone, so the log is the only trace of a focus request.
    operations_.emplace_back("set_focus");
    return {};
}

Result<void> HeadlessWindow::set_webview_visible(bool visible) {
    std::lock_guard lock(mutex_);
    // Separate from the window's own visible flag: hiding the webview logs "hide_webview" and
    // is_visible answers as before.
    state_.webview_visible = visible;
    operations_.emplace_back(visible ? "show_webview" : "hide_webview");
    return {};
}

void HeadlessWindow::on_event(WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool HeadlessWindow::deliver(WindowEvent& event) {
    WindowEventHandler handler;
    {
        // Copied so that the handler runs unlocked and may call this window's methods, which take
        // the same mutex.
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler) return false;
    handler(event);
    return true;
}

HeadlessWindow::State HeadlessWindow::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void HeadlessWindow::set_state(State state) {
    std::lock_guard lock(mutex_);
    // Replaces the whole state without logging an operation, so a caller that wants to change one
    // field should start from a copy returned by state().
    state_ = std::move(state);
}

std::vector<std::string> HeadlessWindow::operations() const {
    std::lock_guard lock(mutex_);
    // Returns a copy in call order; later operations do not appear in it.
    return operations_;
}

HeadlessShell::HeadlessShell(Options options)
    : BasicShell({options.resource_dir, options.args, options.schemes, options.program,
                  options.config_dir}),
      options_(std::move(options)) {
    // The windows are created here, and headless_window later looks them up without a lock, so
    // code that adds windows afterwards would need one.
    for (const auto& label : options_.windows)
        windows_.emplace(label, std::make_shared<HeadlessWindow>(label));
}

void HeadlessShell::emit(std::string_view event, const nlohmann::json& payload) {
    auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The sink runs before the lock is taken, so it may call emitted() without deadlock, but it
    // will not find this event there yet. It must also come before the move below, which empties
    // text.
    if (options_.page_event_sink) options_.page_event_sink(event, text);
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(event), std::move(text)});
}

std::shared_ptr<Window> HeadlessShell::window(std::string_view label) const {
    return headless_window(label);
}

std::shared_ptr<HeadlessWindow> HeadlessShell::headless_window(std::string_view label) const {
    auto found = windows_.find(label);
    // An unknown label gives null, which callers of window() have to check.
    return found == windows_.end() ? nullptr : found->second;
}

void HeadlessShell::invoke(std::string_view name, const nlohmann::json& args, CommandReply reply) {
    CommandHandler handler = command_handler();
    // No window or origin check applies here, unlike in BrowserShell::invoke. A handler that
    // returns false must leave the reply unused, since the error goes out next.
    if (handler && handler(name, args, reply)) return;
    reply(std::unexpected(fmt::format("Command {} not found", name)));
}

Result<void> HeadlessShell::register_deep_link_schemes() {
    return fail(Errc::unsupported, "the headless shell registers no URI schemes");
}

bool HeadlessShell::deliver_deep_link(const std::vector<std::string>& urls) {
    DeepLinkHandler handler = deep_link_handler();
    // False tells the caller that the links were dropped; they are not kept for a handler
    // installed later. The addresses are passed on without checking their schemes.
    if (!handler) return false;
    handler(urls);
    return true;
}

std::vector<HeadlessShell::Emitted> HeadlessShell::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

} // namespace shell
