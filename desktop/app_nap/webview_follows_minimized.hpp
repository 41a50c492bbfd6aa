// Whether the main window's web view is hidden because the window is minimised, so that a
// minimised window's page does no rendering work.
#pragma once

#include <atomic>

namespace app_nap::webview_follows_minimized {

/// True while the main-window event handler keeps the web view hidden for a minimised window;
/// changed only by atomic exchange, so that one change acts once.
inline std::atomic<bool> HIDDEN{false};

} // namespace app_nap::webview_follows_minimized
