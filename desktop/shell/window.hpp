// A window of the desktop shell as the application sees it: the queries and operations that
// restoring its frame, presenting it and handling its events need, and the events it reports.
#pragma once

#include "core/common/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

/// A point; device or logical pixels as each operation says.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

/// A size; device or logical pixels as each operation says.
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

/// A monitor: its work area (the part not covered by panels and task bars) in device pixels,
/// and its scale factor (device pixels per logical pixel).
struct Monitor {
    Point position;
    Size size;
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
};

/// What happens to a window, reported to its event handler on the windowing thread.
enum class WindowEventKind {
    moved,
    resized,
    focused,         ///< focus gained
    unfocused,       ///< focus lost
    close_requested, ///< the user asked to close it; the handler may prevent the close
};

/// One window event given to the window's event handler.
class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
    WindowEventKind kind() const { return kind_; }
    /// Keeps the window open; only meaningful for close_requested.
    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

private:
    WindowEventKind kind_;
    bool close_prevented_ = false;
};

/// Called for every event of one window.
using WindowEventHandler = std::function<void(WindowEvent&)>;

/// One window. Queries fail with a value when the windowing layer cannot answer; operations are
/// messages to the windowing layer, so any thread may send them, and their failures are values
/// the callers are free to ignore.
class Window {
public:
    virtual ~Window() = default;

    /// The label the window was created with ("main", "reference").
    virtual std::string label() const = 0;

    virtual Result<bool> is_minimized() const = 0;
    virtual Result<bool> is_fullscreen() const = 0;
    virtual Result<bool> is_maximized() const = 0;
    /// Device pixels per logical pixel of the monitor the window is on.
    virtual Result<double> scale_factor() const = 0;
    /// Top-left corner of the frame (decorations included), in device pixels.
    virtual Result<Point> outer_position() const = 0;
    /// Size of the client area (without decorations), in device pixels.
    virtual Result<Size> inner_size() const = 0;
    /// The primary monitor; nothing when the system names none.
    virtual Result<std::optional<Monitor>> primary_monitor() const = 0;
    /// Every monitor, in the order the system gives them.
    virtual Result<std::vector<Monitor>> available_monitors() const = 0;

    /// Sets the client-area size, in logical pixels.
    virtual Result<void> set_size(Size logical) = 0;
    /// Moves the frame's top-left corner, in logical pixels.
    virtual Result<void> set_position(Point logical) = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> show() = 0;
    virtual Result<void> maximize() = 0;
    virtual Result<void> set_focus() = 0;
    /// Hides (false) or shows (true) the web view inside the window.
    virtual Result<void> set_webview_visible(bool visible) = 0;

    /// Installs the handler of this window's events, replacing the previous one.
    virtual void on_event(WindowEventHandler handler) = 0;
    /// Whether the window is shown. Fails (Errc::unsupported) where the windowing layer cannot
    /// tell.
    virtual Result<bool> is_visible() const;
    /// Shows `url` in the window's web view. `only_if_open` is the caller's wish that a hidden
    /// window stays hidden, for a window whose page decides that itself (a browser tab). Fails
    /// (Errc::unsupported) where the window has no web view to navigate.
    virtual Result<void> navigate(const std::string& url, bool only_if_open);
};

} // namespace shell
