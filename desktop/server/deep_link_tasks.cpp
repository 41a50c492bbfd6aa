// The launch deep-link task and the run-time deep-link handler.
#include "desktop/server/deep_link_tasks.hpp"

#include "desktop/server/deep_link.hpp"
#include "desktop/shell/shell.hpp"

#include <thread>
#include <utility>

namespace server {

void run_deep_link_launch_task(const ServerState& state, const std::vector<std::string>& urls,
                               std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    for (const std::string& url : urls)
        handle_deep_link(state, url);
}

void install_deep_link_handler(shell::Shell& shell, ServerState state) {
    shell.on_deep_link([state = std::move(state)](const std::vector<std::string>& urls) {
        for (const std::string& url : urls)
            handle_deep_link(state, url);
    });
}

} // namespace server
