// POST "/shell/second-launch" {"args": [program, arguments...]} (local API token)
//   -> 200 {"ok": true}
// A second start of the program hands its command line to the running one and ends.
#include "desktop/page/shell_routes.hpp"

#include "core/common/json_depth.hpp"
#include "desktop/page/browser_shell_of.hpp"
#include "desktop/server/http_error.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> post_shell_second_launch(ServerState& state, const Request& request) {
    auto shell = browser_shell_of(state);
    if (!shell) return not_implemented(state, request);
    auto body = common::parse_outside_json(request.body);
    const auto args = body.is_object() ? body.find("args") : body.end();
    if (body.is_discarded() || !body.is_object() || args == body.end() || !args->is_array())
        return fail(Errc::invalid_argument, "the body must be {\"args\": [text...]}");
    std::vector<std::string> arguments;
    for (const auto& arg : *args) {
        if (!arg.is_string()) return fail(Errc::invalid_argument, "every argument is a text");
        arguments.push_back(arg.get<std::string>());
    }
    shell->second_launch(arguments);
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
