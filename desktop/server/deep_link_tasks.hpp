// The two places deep links enter the running application: the links of the launch, handled
// after a short delay so that the page is ready for them, and links that arrive later.
#pragma once

#include "desktop/server/server_state.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace shell {
class Shell;
} // namespace shell

namespace server {

/// How long the launch links wait before they are handled.
inline constexpr std::chrono::milliseconds launch_deep_link_delay{4000};

/// The deep-link launch task: waits `delay`, then handles each URL in order with
/// `handle_deep_link`. Blocks the calling thread; run it on a thread of its own. Never fails.
void run_deep_link_launch_task(const ServerState& state, const std::vector<std::string>& urls,
                               std::chrono::milliseconds delay = launch_deep_link_delay);

/// Installs the run-time deep-link handler on `shell`: each URL that reaches the running
/// application is handled at once, in order. Never fails.
void install_deep_link_handler(shell::Shell& shell, ServerState state);

} // namespace server
