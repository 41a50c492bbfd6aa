// POST "/shell/session" {"code": text} (no token: the code proves the caller)
//   -> 200 {"token": <local API token>}
//   -> 403 {"error":"origin_refused"} when the Origin is not the page's own
//   -> 403 {"error":"launch_code_unknown"} for a used, wrong or expired code
// Neither the code nor the token is ever logged.
#include "desktop/page/shell_routes.hpp"

#include "core/common/json_depth.hpp"
#include "desktop/page/browser_shell_of.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/local_auth.hpp"

#include <nlohmann/json.hpp>

namespace server {

Result<Response> post_shell_session(ServerState& state, const Request& request) {
    auto shell = browser_shell_of(state);
    if (!shell) return not_implemented(state, request);
    const auto origin = request.header("origin");
    if (!origin || *origin != shell->page_origin())
        return Response::json(403, R"({"error":"origin_refused"})");
    auto body = common::parse_outside_json(request.body);
    const auto code = body.is_object() ? body.find("code") : body.end();
    if (body.is_discarded() || !body.is_object() || code == body.end() || !code->is_string())
        return fail(Errc::invalid_argument, "the body must be {\"code\": text}");
    if (!shell->launch_codes().redeem(code->get_ref<const std::string&>()))
        return Response::json(403, R"({"error":"launch_code_unknown"})");
    const nlohmann::json answer = {
        {"token", token(state.options().app_support_dir)}};
    Response res = Response::json(200, answer.dump());
    res.set_header("cache-control", "no-store");
    return res;
}

} // namespace server
