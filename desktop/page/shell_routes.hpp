// The routes of the browser shell: the page and its files under "/app/", the port script, the
// command bridge, the page-event stream, the launch-code session and the second-start hand-over.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

namespace server {

/// GET "/" and "/app": 302 to "/app/".
Result<Response> get_page_root(ServerState& state, const Request& request);

/// GET and HEAD "/app/{*path}": the page's files from the asset table.
Result<Response> get_page_asset(ServerState& state, const Request& request);

/// GET "/shell/port-init.js": the script that tells the page the local API's port.
Result<Response> get_port_init_script(ServerState& state, const Request& request);

/// POST "/shell/invoke": one call of the page's bridge.
Result<Response> post_shell_invoke(ServerState& state, const Request& request);

/// POST "/shell/save-file": a call of a command that writes a file ("cmd" of `save_share_file`,
/// `save_share_png`, `write_png`), its "data" the raw body and its other arguments in the query.
Result<Response> post_shell_save_file(ServerState& state, const Request& request);

/// GET "/shell/events?window=<label>": the page events as server-sent events.
Result<Response> get_shell_events(ServerState& state, const Request& request);

/// POST "/shell/session": a launch code traded for the local API token.
Result<Response> post_shell_session(ServerState& state, const Request& request);

/// POST "/shell/second-launch": the arguments of a second start of the program.
Result<Response> post_shell_second_launch(ServerState& state, const Request& request);

} // namespace server
