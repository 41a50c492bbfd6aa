// Browser guard (Host and Origin checks), CORS for the page's own origins, and the edition
// route filter.
#include "desktop/server/browser_guard.hpp"

#include "desktop/server/console.hpp"
#include "desktop/shell/browser_shell.hpp"

#include <algorithm>

namespace server {
namespace {

constexpr std::string_view ALLOWED_METHODS = "GET,POST,PUT,DELETE,OPTIONS";
constexpr std::string_view ALLOWED_HEADERS = "content-type,authorization";
constexpr std::string_view EXPOSED_HEADERS = "x-wrenlo-stale";
constexpr std::string_view VARY =
    "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view ABSENT = "(absent)";

std::string_view trim_line_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

std::optional<std::string_view> clean_header(const Request& request, std::string_view name) {
    auto value = request.header(name);
    if (value && !visible_ascii(*value)) return std::nullopt;
    return value;
}

bool listed(std::string_view origin, const std::vector<std::string>& origins) {
    return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::string quoted_or_absent(std::optional<std::string_view> value) {
    std::string out(ABSENT);
    if (value) {
        out.assign(1, '"');
        out.append(*value);
        out.push_back('"');
    }
    return out;
}

} // namespace

std::vector<std::string> page_origins(const ServerOptions& options) {
    const std::string& protocol = options.page_protocol;
    std::vector<std::string> origins = {
        protocol + "://localhost",
        "http://" + protocol + ".localhost",
        "https://" + protocol + ".localhost",
    };
    if (options.dev_mode) {
        origins.emplace_back("http://localhost:1420");
        origins.emplace_back("http://127.0.0.1:1420");
    }
    if (options.browser_shell) origins.push_back(options.browser_shell->page_origin());
    return origins;
}

bool appel_admis(std::optional<std::string_view> host, std::optional<std::string_view> origin,
                 const std::vector<std::string>& origins) {
    if (host) {
        std::string value(trim_line_blanks(*host));
        for (char& c : value)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        std::string_view name = value;
        if (name.starts_with("[")) {
            name.remove_prefix(1);
            name = name.substr(0, name.find(']'));
        } else if (auto colon = name.rfind(':'); colon != std::string_view::npos) {
            std::string_view port = name.substr(colon + 1);
            if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
                name = name.substr(0, colon);
        }
        if (name != "::1" && name != "127.0.0.1" && name != "localhost") return false;
    }
    if (origin && !listed(trim_line_blanks(*origin), origins)) return false;
    return true;
}

Layer garde_navigateur(std::vector<std::string> origins) {
    return [origins = std::move(origins)](Request& request, const Next& next) -> Response {
        auto host = clean_header(request, "host");
        auto origin = clean_header(request, "origin");
        if (appel_admis(host, origin, origins)) return next(request);
        stderr_line("[wrenlo] refusé (garde navigateur) " + request.method + " " + request.path +
                    " host=" + quoted_or_absent(host) + " origin=" + quoted_or_absent(origin));
        return Response::text(403, "forbidden");
    };
}

Layer cors(std::vector<std::string> origins) {
    return [origins = std::move(origins)](Request& request, const Next& next) -> Response {
        auto origin = request.header("origin");
        bool allowed = origin && listed(*origin, origins);
        if (request.method == "OPTIONS" && request.header("access-control-request-method")) {
            Response res{200, {}, {}};
            if (allowed) res.set_header("access-control-allow-origin", std::string(*origin));
            res.set_header("access-control-allow-methods", std::string(ALLOWED_METHODS));
            res.set_header("access-control-allow-headers", std::string(ALLOWED_HEADERS));
            res.set_header("vary", std::string(VARY));
            return res;
        }
        Response res = next(request);
        if (allowed) res.set_header("access-control-allow-origin", std::string(*origin));
        res.set_header("access-control-expose-headers", std::string(EXPOSED_HEADERS));
        res.add_header("vary", std::string(VARY));
        return res;
    };
}

Layer mas_route_filter() {
    return [](Request& request, const Next& next) { return next(request); };
}

bool mas_route_allowed(std::string_view path) {
    if (path.size() < 5) return true;
    if (path.starts_with("/debug/"))
        return path == "/debug/diagnostics" || path == "/debug/client-trace" ||
               path == "/debug/factory-reset";
    if (path.starts_with("/dev/") || path.starts_with("/lrcloud/") ||
        path.starts_with("/source/lrcloud"))
        return false;
    return true;
}

} // namespace server
