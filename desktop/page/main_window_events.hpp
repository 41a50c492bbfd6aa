// The main window's event handler: frame memory on moves and resizes, the web view hidden while
// minimised, the focus state, and a close request turned into a question while an analysis runs.
#pragma once

#include "desktop/server/server_state.hpp"
#include "desktop/shell/window.hpp"

#include <memory>

namespace shell {
class Shell;
} // namespace shell

namespace server {

/// The handler of the window labelled "main". Moves and resizes record the frame and hide the
/// web view while the window is minimised (showing it again once it is not); a close request
/// never closes the window: while an analysis runs and the quit was not forced it sends the page
/// "close-requested-during-analysis" (null payload), otherwise it asks `app` to exit with code 0;
/// focus changes are published in the state's `main_window_focused`. Errors of window operations
/// are ignored; an event arriving after `window` is gone does nothing. `app` must outlive it.
shell::WindowEventHandler main_window_event_handler(ServerState state,
                                                    std::weak_ptr<shell::Window> window,
                                                    shell::Shell& app);

} // namespace server
