// The browser shell behind the shell routes; a program without one answers them 501.
#pragma once

#include "desktop/server/server_state.hpp"
#include "desktop/shell/browser_shell.hpp"

namespace server {

/// The state's browser shell; null when the program shows no page in a browser.
inline std::shared_ptr<shell::BrowserShell> browser_shell_of(const ServerState& state) {
    return state.options().browser_shell;
}

} // namespace server
