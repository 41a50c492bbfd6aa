// The Apple Photos routes of this platform: fixed refusals, with the reveal route's order of
// checks (import switch, empty id, then the refusal).
#include "desktop/sources/apple_routes.hpp"

#include "core/source/source_kind.hpp"
#include "desktop/page/open_external.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/apple_photos.hpp"
#include "desktop/sources/source_kinds.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace server {
namespace {

Response answer(const nlohmann::json& body) {
    return Response::json(200, body.dump());
}

Response refusal(std::string_view error) {
    return answer({{"ok", false}, {"error", error}});
}

} // namespace

Result<Response> handle_apple_albums(ServerState&, const Request&) {
    return answer(apple_rescan());
}

Result<Response> handle_apple_open_photos(ServerState&, const Request&) {
    return answer(apple_rescan());
}

Result<Response> handle_apple_reveal(ServerState& state, const Request& request) {
    auto body = read_reveal_body(request);
    if (!body) return body.error().response();
    if (!import_on(state, source::SourceKind::apple))
        return answer(forbidden_source(source::SourceKind::apple));
    std::string_view id = body->lr_id;
    while (id.starts_with("ap:"))
        id.remove_prefix(3);
    if (id.empty()) return refusal("empty lr_id");
    return answer(apple_rescan());
}

Result<Response> handle_apple_status(ServerState&, const Request&) {
    return answer({{"ok", false}, {"status", -1}, {"label", "not macOS"}});
}

Result<Response> handle_apple_metadata(ServerState&, const Request&) {
    return refusal("not macOS");
}

Result<Response> handle_apple_probe(ServerState&, const Request& request) {
    // A probe may come without any content type; one that names a type must send JSON.
    if (request.header("content-type")) {
        if (auto body = read_json_body(request); !body) return body.error().response();
    }
    return refusal("macOS only");
}

Result<Response> handle_apple_debug_json(ServerState&, const Request& request) {
    if (auto body = read_json_body(request); !body) return body.error().response();
    return answer({{"ok", false}});
}

} // namespace server
