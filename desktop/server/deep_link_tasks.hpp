// The two places deep links enter the running application: the links of the launch, handled
// after a short delay so that the page is ready for them, and links that arrive later.
#pragma once

#include "desktop/server/server_state.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class Shell;
} // namespace shell

namespace server {

/// How long the launch links wait before they are handled.
inline constexpr std::chrono::milliseconds launch_deep_link_delay{4000};

/// Handles one deep link that reached the application: a waiting cloud sign-in takes its own
/// redirect first (nothing else happens then); otherwise the launch mode notes the link and it is
/// parsed and routed with `handle_deep_link`. Never fails.
void handle_incoming_deep_link(shell::Shell& app, const ServerState& state, std::string_view url);

/// The deep-link launch task: waits `delay`, then handles each URL in order with
/// `handle_incoming_deep_link`. Blocks the calling thread. Never fails.
void run_deep_link_launch_task(shell::Shell& app, const ServerState& state,
                               const std::vector<std::string>& urls,
                               std::chrono::milliseconds delay = launch_deep_link_delay);

/// Installs the run-time deep-link handler on `app`: each URL that reaches the running
/// application is handled at once, in order. `app` must outlive the handler. Never fails.
void install_deep_link_handler(shell::Shell& app, ServerState state);

} // namespace server
