// POST "/open-external": the page's way to the http(s) opener, and the reveal routes' body.
#include "desktop/page/open_external.hpp"

#include "desktop/page/desktop_services_of.hpp"
#include "desktop/platform/desktop_services.hpp"
#include "desktop/platform/http_opener.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>

namespace server {

Read<RevealBody> read_reveal_body(const Request& request) {
    auto body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    RevealBody reveal{fields.required_text("lr_id")};
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return reveal;
}

Result<Response> handle_open_external(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string url = fields.required_text("url");
    if (auto done = fields.finish(); !done) return done.error().response();

    auto answer = [](int status, const std::string& error) {
        nlohmann::json body = {{"ok", false}, {"error", error}};
        return Response::json(status, body.dump());
    };
    if (!platform::url_http_valide(url)) return answer(400, std::string(platform::ONLY_HTTP_URLS));
    if (auto opened = platform::ouvrir_url_http(*desktop_services(state), url); !opened) {
        // The opener's text names the program it ran; the log keeps it, the page gets a sentence.
        std::fprintf(stderr, "[wrenlo] open-external: %s\n", opened.error().message.c_str());
        return answer(500, std::string(NO_BROWSER));
    }
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
