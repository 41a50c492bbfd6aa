// The launch deep-link task and the run-time deep-link handler.
#include "desktop/server/deep_link_tasks.hpp"

#include "desktop/lrcloud/oauth.hpp"
#include "desktop/server/deep_link.hpp"
#include "desktop/shell/launch_mode.hpp"
#include "desktop/shell/shell.hpp"

#include <thread>
#include <utility>

namespace server {

// Passes launch links and later ones through the same steps, in order. A link that
// `deliver_redirect` takes stops there; any other is noted for the launch mode before it is
// routed. The launch task sleeps on its caller's thread first.
void handle_incoming_deep_link(shell::Shell& app, const ServerState& state, std::string_view url) {
    if (deliver_redirect(url)) return;
    launch_mode::note_url(app, url);
    handle_deep_link(state, url);
}

void run_deep_link_launch_task(shell::Shell& app, const ServerState& state,
                               const std::vector<std::string>& urls,
                               std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    for (const std::string& url : urls)
        handle_incoming_deep_link(app, state, url);
}

// The handler owns its copy of the state but holds `app` by reference.
void install_deep_link_handler(shell::Shell& app, ServerState state) {
    app.on_deep_link([&app, state = std::move(state)](const std::vector<std::string>& urls) {
        for (const std::string& url : urls)
            handle_incoming_deep_link(app, state, url);
    });
}

} // namespace server
