// Main-window events: each kind of event mapped to the frame memory, the web view, the focus
// flag, or the quit rule shared with the application's exit request.
#include "desktop/page/main_window_events.hpp"

#include "desktop/app_nap/webview_follows_minimized.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/shell/shell.hpp"
#include "desktop/shell/window_frame.hpp"

#include <nlohmann/json.hpp>

namespace server {

namespace {

/// Hides the web view when the window became minimised and shows it when it no longer is; a
/// failing query counts as not minimised. The exchange makes a second event in a row do nothing.
void webview_follows_minimized(shell::Window& window) {
    auto& hidden = app_nap::webview_follows_minimized::HIDDEN;
    const auto minimized = window.is_minimized();
    if (minimized && *minimized) {
        if (!hidden.exchange(true)) (void)window.set_webview_visible(false);
    } else if (hidden.exchange(false)) {
        (void)window.set_webview_visible(true);
    }
}

} // namespace

shell::WindowEventHandler main_window_event_handler(ServerState state,
                                                    std::weak_ptr<shell::Window> window,
                                                    shell::Shell& app) {
    return [state = std::move(state), window = std::move(window), &app](shell::WindowEvent& event) {
        switch (event.kind()) {
        case shell::WindowEventKind::moved:
        case shell::WindowEventKind::resized:
            if (auto target = window.lock()) {
                window_frame::record(*target);
                webview_follows_minimized(*target);
            }
            return;
        case shell::WindowEventKind::close_requested:
            event.prevent_close();
            if (exit_must_wait_for_analysis(state))
                app.emit(close_during_analysis_event, nullptr);
            else
                app.request_exit(0);
            return;
        case shell::WindowEventKind::focused:
        case shell::WindowEventKind::unfocused:
            if (auto* shared = state.app())
                shared->main_window_focused.store(event.kind() == shell::WindowEventKind::focused);
            return;
        }
    };
}

} // namespace server
