// The desktop shell of a program whose pages show in the user's browser: the local server serves
// the page, page commands arrive over HTTP, page events leave as server-sent events, and the main
// window is the browser page that holds an event stream of the window "main".
#pragma once

#include "desktop/app_assets/asset_table.hpp"
#include "desktop/shell/launch_codes.hpp"
#include "desktop/shell/page_events.hpp"
#include "desktop/shell/basic_shell.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace shell {

class BrowserShell;

/// The main window as a browser page: visible while a page holds a "main" event stream. Showing
/// it without one opens the page in the browser; the browser owns size, position and state.
class BrowserWindow final : public Window {
public:
    BrowserWindow(BrowserShell& shell, std::string label);

    std::string label() const override;
    Result<bool> is_minimized() const override;
    Result<bool> is_fullscreen() const override;
    Result<bool> is_maximized() const override;
    Result<double> scale_factor() const override;
    Result<Point> outer_position() const override;
    Result<Size> inner_size() const override;
    Result<std::optional<Monitor>> primary_monitor() const override;
    Result<std::vector<Monitor>> available_monitors() const override;
    Result<void> set_size(Size logical) override;
    Result<void> set_position(Point logical) override;
    Result<void> unminimize() override;
    /// With a page open, nothing; without one, opens the page in the browser.
    Result<void> show() override;
    Result<void> maximize() override;
    /// Sends the open pages of this window "shell://focus".
    Result<void> set_focus() override;
    Result<void> set_webview_visible(bool visible) override;
    void on_event(WindowEventHandler handler) override;

    /// Whether a page of this window holds an event stream.
    bool visible() const;
    /// Delivers `event` to the installed handler; false without one.
    bool deliver(WindowEvent& event);

private:
    BrowserShell& shell_;
    const std::string label_;
    mutable std::mutex mutex_;
    WindowEventHandler handler_;
};

class BrowserShell final : public BasicShell {
public:
    struct Options {
        std::optional<std::filesystem::path> resource_dir;
        /// Command-line arguments, without the program; those of `schemes` are deep links.
        std::vector<std::string> args;
        std::vector<std::string> schemes;
        std::string program;
        std::optional<std::filesystem::path> config_dir;
        /// The application's name, version and identifier (answered to the page's app queries).
        std::string name;
        std::string version;
        std::string identifier;
        /// The pages; must outlive the shell.
        const app_assets::AssetTable* assets = nullptr;
        /// The local server's port: the page lives at "http://127.0.0.1:<port>/app/".
        std::uint16_t port = 0;
        /// Makes launch codes (unguessable text).
        std::function<std::string()> generate_code;
        LaunchCodes::Clock clock;
        /// Opens the page's address for the user (the browser, or a line on standard output).
        std::function<void(const std::string& url)> open_page;
        /// Takes every page event while no page holds a stream (the program logs them).
        std::function<void(std::string_view event, const std::string& payload)> page_event_sink;
        /// The event sent first to a page that missed more than the ring holds, and its payload
        /// as JSON text.
        std::string resync_event = "wrenlo://data-changed";
        std::string resync_payload = "{\"lrId\":null}";
        /// Registers the URI schemes with the desktop; unsupported when empty.
        std::function<Result<void>()> register_schemes;
        /// How long a page that was opened may take to connect before showing opens another.
        std::chrono::milliseconds reopen_after{15'000};
    };

    explicit BrowserShell(Options options);

    // Shell
    void emit(std::string_view event, const nlohmann::json& payload) override;
    std::shared_ptr<Window> window(std::string_view label) const override;
    Result<void> register_deep_link_schemes() override;

    // The page's side, reached through the local server.

    /// The pages served under "/app/".
    const app_assets::AssetTable& assets() const;
    std::uint16_t port() const { return options_.port; }
    /// "http://127.0.0.1:<port>", the page's origin.
    std::string page_origin() const;

    /// One call of the page's bridge from the page of `window`, whose origin is the
    /// application's when `local_origin`. "plugin:" operations pass the access rule: a granted
    /// one answers null (the browser owns its window), except "plugin:window|close" (a close
    /// request of that window) and "plugin:app|name", "|version", "|identifier"; other names go
    /// to the command handler, from "main" and "whats-new" only. Answers through `reply`.
    void invoke(std::string_view window, bool local_origin, std::string_view command,
                const nlohmann::json& args, CommandReply reply);

    /// The page events and their streams.
    PageEvents& events() { return events_; }
    /// The launch codes handed to opened pages.
    LaunchCodes& launch_codes() { return codes_; }

    /// A second start of the program handed its arguments (program path first) over: its deep
    /// links go to the deep-link handler, then the main window comes forward unless it asked for
    /// the background.
    void second_launch(const std::vector<std::string>& arguments);

    /// Opens the page in the browser with a fresh launch code, unless a page opened less than
    /// `reopen_after` ago has not connected yet.
    void open_main_page();

    /// The window record with this label ("main"); null for any other.
    std::shared_ptr<BrowserWindow> browser_window(std::string_view label) const;

private:
    const Options options_;
    PageEvents events_;
    LaunchCodes codes_;
    std::shared_ptr<BrowserWindow> main_;
    /// The reference window: a tab the main page holds.
    std::shared_ptr<Window> reference_;
    mutable std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> opened_at_;
};

} // namespace shell
