// The http(s) opener: one validation (Boost.URL) and one way to the browser, for the page's
// POST "/open-external" and for every caller in the back-end.
#include "desktop/page/open_external.hpp"

#include "core/common/text.hpp"
#include "desktop/page/desktop_services_of.hpp"
#include "desktop/platform/desktop_services.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <nlohmann/json.hpp>

namespace server {

std::optional<std::string> url_http_valide(std::string_view text) {
    const std::string_view trimmed = common::trim_unicode(text);
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) return std::nullopt;
    boost::urls::url url(*parsed);
    url.normalize();
    if (url.scheme() != "http" && url.scheme() != "https") return std::nullopt;
    if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
    // A bare host gets the root path, as browsers write it.
    if (url.encoded_path().empty()) url.set_path_absolute(true);
    return std::string(url.buffer());
}

Result<void> ouvrir_url_http(platform::DesktopServices& desktop, std::string_view text) {
    auto url = url_http_valide(text);
    if (!url) return fail(Errc::invalid_argument, std::string(ONLY_HTTP_URLS));
    return desktop.open(*url);
}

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
    if (!url_http_valide(url)) return answer(400, std::string(ONLY_HTTP_URLS));
    if (auto opened = ouvrir_url_http(*desktop_services(state), url); !opened)
        return answer(500, opened.error().message);
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
