// POST "/shell/invoke" {"cmd": text, "args": object, "window": label}
//   -> 200 {"ok": true, "value": <answer>} | 200 {"ok": false, "error": <text>}
// POST "/shell/save-file?cmd=&window=&filename=[&dir=]" with the file's bytes as the body: the
// same answer, for the commands that write a file the page made.
// The page's command bridge. The call waits for the command's answer, which may come from
// another thread.
#include "desktop/page/shell_routes.hpp"

#include "core/common/json_depth.hpp"
#include "desktop/page/browser_shell_of.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/browser_guard.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

namespace server {

namespace {

/// Holds the promise of one call's answer; the first answer wins. When every copy of the reply
/// is gone unanswered, the promise breaks and the call is answered as such.
struct PendingAnswer {
    std::promise<shell::CommandAnswer> promise;
    std::once_flag once;
};

Response bridge_answer(const shell::CommandAnswer& answer) {
    nlohmann::json body;
    if (answer) body = {{"ok", true}, {"value", *answer}};
    else body = {{"ok", false}, {"error", answer.error()}};
    return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

/// Past the browser guard an Origin is one of the application's pages; a caller without one
/// holds the token and is no web page at all.
bool from_local_page(const ServerState& state, const Request& request) {
    const auto origin = request.header("origin");
    const auto origins = page_origins(state.options());
    return !origin || std::find(origins.begin(), origins.end(), *origin) != origins.end();
}

/// Hands one call to the shell and waits for its answer.
Response answer_call(shell::BrowserShell& shell, const std::string& window, bool local,
                     const std::string& cmd, const nlohmann::json& args) {
    auto pending = std::make_shared<PendingAnswer>();
    auto future = pending->promise.get_future();
    shell.invoke(window, local, cmd, args, [pending](shell::CommandAnswer answer) {
        std::call_once(pending->once, [&] { pending->promise.set_value(std::move(answer)); });
    });
    pending.reset();
    try {
        return bridge_answer(future.get());
    } catch (const std::future_error&) {
        return bridge_answer(std::unexpected(std::string("the command ended without an answer")));
    }
}

/// The commands whose "data" may come as the raw body: each writes the page's bytes to a path
/// the user chose (a save dialog, or a folder picked in this run).
constexpr std::string_view BYTE_COMMANDS[] = {"save_share_file", "save_share_png", "write_png"};

} // namespace

Result<Response> post_shell_save_file(ServerState& state, const Request& request) {
    auto shell = browser_shell_of(state);
    if (!shell) return not_implemented(state, request);
    auto query = QueryFields::parse(request.query);
    const std::string cmd = query.required_text("cmd");
    const std::string window = query.required_text("window");
    const std::string filename = query.required_text("filename");
    const auto dir = query.text("dir");
    if (auto read = query.finish(); !read) return read.error().response();
    if (std::find(std::begin(BYTE_COMMANDS), std::end(BYTE_COMMANDS), cmd) ==
        std::end(BYTE_COMMANDS))
        return fail(Errc::invalid_argument, "\"cmd\" must be a command that writes a file");
    nlohmann::json args = {
        {"filename", filename},
        {"data", nlohmann::json::binary(std::vector<std::uint8_t>(request.body.begin(),
                                                                  request.body.end()))}};
    if (dir) args["dir"] = *dir;
    return answer_call(*shell, window, from_local_page(state, request), cmd, args);
}

Result<Response> post_shell_invoke(ServerState& state, const Request& request) {
    auto shell = browser_shell_of(state);
    if (!shell) return not_implemented(state, request);
    auto body = common::parse_outside_json(request.body);
    if (body.is_discarded() || !body.is_object())
        return fail(Errc::invalid_argument, "the body must be a JSON object");
    auto cmd = body.find("cmd");
    auto window = body.find("window");
    if (cmd == body.end() || !cmd->is_string())
        return fail(Errc::invalid_argument, "\"cmd\" must be a text");
    if (window == body.end() || !window->is_string())
        return fail(Errc::invalid_argument, "\"window\" must be a text");
    nlohmann::json args = nlohmann::json::object();
    if (auto given = body.find("args"); given != body.end() && !given->is_null())
        args = std::move(*given);

    return answer_call(*shell, window->get<std::string>(), from_local_page(state, request),
                       cmd->get<std::string>(), args);
}

} // namespace server
