// The browser shell: the main window as the page holding a "main" event stream, the page's
// command bridge with the access rule, second starts, and the event loop of exit requests.
#include "desktop/shell/browser_shell.hpp"

#include "desktop/shell/capabilities.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/shell/reference_window.hpp"

#include <nlohmann/json.hpp>

#include <fmt/core.h>

#include <random>

namespace shell {

namespace {

// Presents the program's main window as a page in the user's browser. Requests to show that window
// lead to open_main_page, which mints a launch code and hands an address to the configured opener;
// the page's event stream then connects and makes the window count as visible. Page calls enter
// through invoke, pass one of two access checks, and are answered here or by the installed command
// handler. Events travel the other way through events_. opened_at_, guarded by the shell's mutex_,
// holds back repeated openings until a page connects or the wait runs out.
constexpr std::string_view main_label = "main";

// Getters with another value type cannot return this Result<void> directly, so they take its error
// and wrap it again.
Result<void> browser_owns(std::string_view what) {
    return fail(Errc::unsupported, fmt::format("the browser owns the window's {}", what));
}

// Pads the random value to at least eight lowercase hex digits: 0x1a2b becomes "00001a2b".
std::string new_run_id() {
    std::random_device device;
    return fmt::format("{:08x}", device());
}

} // namespace

// ---- Window -----------------------------------------------------------------------------------

BrowserWindow::BrowserWindow(BrowserShell& shell, std::string label)
    : shell_(shell), label_(std::move(label)) {}

std::string BrowserWindow::label() const { return label_; }
Result<bool> BrowserWindow::is_minimized() const { return false; }
Result<bool> BrowserWindow::is_fullscreen() const { return false; }
Result<bool> BrowserWindow::is_maximized() const { return false; }
Result<double> BrowserWindow::scale_factor() const {
    return std::unexpected(browser_owns("scale factor").error());
}
Result<Point> BrowserWindow::outer_position() const {
    return std::unexpected(browser_owns("position").error());
}
Result<Size> BrowserWindow::inner_size() const {
    return std::unexpected(browser_owns("size").error());
}
Result<std::optional<Monitor>> BrowserWindow::primary_monitor() const {
    // A successful empty answer means that no monitor is known; callers must handle it separately
    // from an error.
    return std::optional<Monitor>();
}
Result<std::vector<Monitor>> BrowserWindow::available_monitors() const {
    return std::vector<Monitor>();
}
Result<void> BrowserWindow::set_size(Size) { return browser_owns("size"); }
Result<void> BrowserWindow::set_position(Point) { return browser_owns("position"); }
Result<void> BrowserWindow::unminimize() { return {}; }
Result<void> BrowserWindow::maximize() { return browser_owns("maximisation"); }
Result<void> BrowserWindow::set_webview_visible(bool) { return {}; }

Result<void> BrowserWindow::show() {
    // open_main_page may still decline because an earlier page has time left to connect, so
    // success here does not mean that a page was opened.
    if (!visible()) shell_.open_main_page();
    return {};
}

Result<void> BrowserWindow::set_focus() {
    // The payload is ready JSON text, hence the four letters null and not an empty string.
    shell_.events().send_to(label_, "shell://focus", "null");
    return {};
}

void BrowserWindow::on_event(WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

bool BrowserWindow::visible() const {
    return shell_.events().open_streams(label_) > 0;
}

bool BrowserWindow::deliver(WindowEvent& event) {
    WindowEventHandler handler;
    {
        // The handler is copied under the lock and called after its release. It may therefore
        // install another handler through on_event without deadlocking on this non-recursive
        // mutex.
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    if (!handler) return false;
    handler(event);
    return true;
}

// ---- Shell ------------------------------------------------------------------------------------

BrowserShell::BrowserShell(Options options)
    : BasicShell({options.resource_dir, options.args, options.schemes, options.program,
                  options.config_dir}),
      options_(std::move(options)),
      events_(new_run_id(), options_.resync_event, options_.resync_payload),
      codes_(options_.generate_code, options_.clock),
      main_(std::make_shared<BrowserWindow>(*this, std::string(main_label))),
      reference_(std::make_shared<ReferenceTab>(
          [this](std::string_view event, const nlohmann::json& payload) {
              // events_ is declared before reference_, so it already exists when the tab is built
              // with this callback.
              events_.send_to(main_label, event, payload.dump());
          })) {
    // A page that connects ends the wait for the page opened last.
    events_.on_change([this](const std::string& window, std::size_t open) {
        // A report of zero open streams leaves the wait running. This callback takes mutex_, so
        // shell code must not hold that mutex while doing anything that can report a stream
        // change.
        if (window != main_label || open == 0) return;
        std::lock_guard lock(mutex_);
        opened_at_.reset();
    });
}

void BrowserShell::emit(std::string_view event, const nlohmann::json& payload) {
    // Writes compact JSON and substitutes invalid UTF-8; the default error handler would throw on
    // such text instead.
    const auto text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!events_.emit(event, text) && options_.page_event_sink)
        options_.page_event_sink(event, text);
}

std::shared_ptr<Window> BrowserShell::window(std::string_view label) const {
    // The reference tab is not a BrowserWindow, so browser_window cannot return it and it is
    // matched first.
    if (label == "reference") return reference_;
    return browser_window(label);
}

std::shared_ptr<BrowserWindow> BrowserShell::browser_window(std::string_view label) const {
    return label == main_label ? main_ : nullptr;
}

Result<void> BrowserShell::register_deep_link_schemes() {
    if (!options_.register_schemes) return fail(Errc::unsupported, "no scheme registration");
    return options_.register_schemes();
}

const app_assets::AssetTable& BrowserShell::assets() const {
    // The static table gives the returned reference something lasting to point at when no assets
    // were configured.
    static const app_assets::AssetTable none;
    return options_.assets ? *options_.assets : none;
}

std::string BrowserShell::page_origin() const {
    return "http://127.0.0.1:" + std::to_string(options_.port);
}

void BrowserShell::invoke(std::string_view window, bool local_origin, std::string_view command,
                          const nlohmann::json& args, CommandReply reply) {
    // Every path in this branch returns, so a "plugin:" name never reaches the command handler,
    // even when it is refused.
    if (command.starts_with("plugin:")) {
        if (!plugin_call_allowed(command, window, local_origin)) {
            reply(std::unexpected(
                fmt::format("{} not allowed on window \"{}\"", command, window)));
            return;
        }
        if (command == "plugin:window|close") {
            // The page asks to close its window: the window's handler decides (the main window
            // never closes by itself: it asks the application to end, or the page a question).
            if (auto target = browser_window(window)) {
                // Only "main" has a record here. A granted close from "whats-new" finds no target
                // and still gets the null answer below.
                WindowEvent event(WindowEventKind::close_requested);
                target->deliver(event);
            }
            reply(nlohmann::json(nullptr));
            return;
        }
        if (command == "plugin:app|name") return reply(nlohmann::json(options_.name));
        if (command == "plugin:app|version") return reply(nlohmann::json(options_.version));
        if (command == "plugin:app|identifier")
            return reply(nlohmann::json(options_.identifier));
        // The browser owns its window and its page: granted operations have nothing to do.
        reply(nlohmann::json(nullptr));
        return;
    }
    // The window and origin are checked before the handler sees the command, so handlers are not
    // called for a refused page.
    if (!commands_allowed(window, local_origin)) {
        reply(std::unexpected(
            fmt::format("Command {} not allowed from window \"{}\"", command, window)));
        return;
    }
    CommandHandler handler = command_handler();
    // True means the handler took the call and its reply. False must mean it has not answered,
    // because the next line then replies.
    if (handler && handler(command, args, reply)) return;
    reply(std::unexpected(fmt::format("Command {} not found", command)));
}

void BrowserShell::second_launch(const std::vector<std::string>& arguments) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < arguments.size(); ++i)
        if (is_deep_link(arguments[i])) links.push_back(arguments[i]);
    DeepLinkHandler handler = deep_link_handler();
    if (handler && !links.empty()) handler(links);
    // Runs with or without links, and after the link handler has returned.
    launch_mode::on_second_launch(*this, arguments);
}

void BrowserShell::open_main_page() {
    {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        // With the default 15 s, a second call 10 s after an unanswered opening returns here,
        // while one at exactly 15 s opens again.
        if (opened_at_ && now - *opened_at_ < options_.reopen_after) return;
        // Stamped under the same lock as the check, so of two simultaneous callers only one goes
        // on to open a page.
        opened_at_ = now;
    }
    if (!options_.open_page) return;
    // The code sits in the URL fragment, which browsers do not send in the HTTP request; the
    // page's script has to read it.
    options_.open_page(page_origin() + "/app/#launch=" + codes_.mint());
}

} // namespace shell
