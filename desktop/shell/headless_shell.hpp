// A shell without a display: runs the event loop of a program without windows on screen and
// records every request, so tests can check what the application asked of its shell.
#pragma once

#include "desktop/shell/basic_shell.hpp"

#include <functional>
#include <map>
#include <mutex>

namespace shell {

/// A window that exists only as a record: it answers queries from its settable state and
/// records every operation, in order, as text ("show", "set_size 800x600").
class HeadlessWindow final : public Window {
public:
    /// What the queries answer. A query whose value is absent fails.
    struct State {
        bool minimized = false;
        bool fullscreen = false;
        bool maximized = false;
        std::optional<double> scale_factor = 1.0;
        std::optional<Point> outer_position = Point{0, 0};
        std::optional<Size> inner_size = Size{1280, 800};
        std::optional<Monitor> primary_monitor;
        std::vector<Monitor> monitors;
        bool visible = false;
        bool webview_visible = true;
    };

    explicit HeadlessWindow(std::string label);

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
    Result<void> show() override;
    Result<void> maximize() override;
    Result<void> set_focus() override;
    Result<void> set_webview_visible(bool visible) override;
    void on_event(WindowEventHandler handler) override;
    /// The state's `visible`.
    Result<bool> is_visible() const override;
    /// Records "navigate <url>".
    Result<void> navigate(const std::string& url, bool only_if_open) override;

    /// Delivers `event` to the installed handler as the windowing layer would; false without one.
    bool deliver(WindowEvent& event);

    State state() const;
    void set_state(State state);
    /// The operations asked so far, in order.
    std::vector<std::string> operations() const;

private:
    const std::string label_;
    mutable std::mutex mutex_;
    State state_;
    std::vector<std::string> operations_;
    WindowEventHandler handler_;
};

/// The shell for running without a display; every operation succeeds except the scheme
/// registration, which a program without a desktop session cannot do.
class HeadlessShell final : public BasicShell {
public:
    /// What the shell reports about its launch and environment.
    struct Options {
        /// Resources folder to report; nothing for a shell without one.
        std::optional<std::filesystem::path> resource_dir;
        /// Command-line arguments of the launch, without the program; those using one of
        /// `schemes` are deep links.
        std::vector<std::string> args;
        /// URI schemes of the application ("wrenlo").
        std::vector<std::string> schemes;
        /// Labels of the windows that exist (as records); none by default.
        std::vector<std::string> windows;
        /// Path of the program, first of the launch arguments.
        std::string program;
        /// The shell's own folder; nothing when it cannot be resolved.
        std::optional<std::filesystem::path> config_dir;
        /// Also passes every page event to this sink (the program logs them, having no page).
        std::function<void(std::string_view event, const std::string& payload)> page_event_sink;
    };

    /// One recorded page event: its name and its payload as compact JSON text.
    struct Emitted {
        std::string event;
        std::string payload;
    };

    explicit HeadlessShell(Options options);

    void emit(std::string_view event, const nlohmann::json& payload) override;
    std::shared_ptr<Window> window(std::string_view label) const override;
    Result<void> register_deep_link_schemes() override;

    /// Hands `urls` to the deep-link handler as a second launch or the desktop would; false
    /// when no handler is installed.
    bool deliver_deep_link(const std::vector<std::string>& urls);

    /// Calls a command as the page would; a command no handler takes is rejected with
    /// "Command <name> not found".
    void invoke(std::string_view name, const nlohmann::json& args, CommandReply reply);

    /// The window record with this label; null when there is none.
    std::shared_ptr<HeadlessWindow> headless_window(std::string_view label) const;

    /// What was asked so far.
    std::vector<Emitted> emitted() const;

private:
    const Options options_;
    std::map<std::string, std::shared_ptr<HeadlessWindow>, std::less<>> windows_;
    mutable std::mutex mutex_;
    std::vector<Emitted> emitted_;
};

} // namespace shell
