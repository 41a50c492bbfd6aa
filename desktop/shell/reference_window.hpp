// The reference window's events: it is hidden by the page, never destroyed.
#pragma once

#include "desktop/shell/window.hpp"

namespace shell {

/// Cancels every close request of the reference window, so that the window survives to be
/// shown again; other events are ignored.
void reference_window_event_handler(WindowEvent& event);

} // namespace shell
