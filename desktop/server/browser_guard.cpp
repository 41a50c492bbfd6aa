// Browser guard (Host and Origin checks), CORS for the page's own origins, and the edition
// route filter.
#include "desktop/server/browser_guard.hpp"

#include "desktop/server/console.hpp"
#include "desktop/shell/browser_shell.hpp"

#include <algorithm>

namespace server {
namespace {

// Filters requests by their Host and Origin headers and writes the CORS headers of the answers.
// The layers made here own the origin list they are given and receive each request with a `next`
// step: they either answer themselves or call `next` and may change its response on the way back.
// The guard decides through `appel_admis`, which needs a loopback Host and, when an Origin is
// present, a listed one. `page_origins` builds such a list from the server options.
constexpr std::string_view ALLOWED_METHODS = "GET,POST,PUT,DELETE,OPTIONS";
constexpr std::string_view ALLOWED_HEADERS = "content-type,authorization";
constexpr std::string_view EXPOSED_HEADERS = "x-wrenlo-stale";
constexpr std::string_view VARY =
    "origin, access-control-request-method, access-control-request-headers";
constexpr std::string_view ABSENT = "(absent)";

// Returns a view into the caller's text, so nothing is copied and the text must outlive the
// result. A text of blanks only becomes empty.
std::string_view trim_line_blanks(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// Tab is the one control character let through. Bytes are read as unsigned, so those of a UTF-8
// sequence compare as 128 to 255 and fail the upper bound; an empty value passes.
bool visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 32 || c > 126)) return false;
    return true;
}

// Gives nothing both for a missing header and for one with unprintable bytes, so the guard's log
// line shows "(absent)" in either case and never carries those bytes to the terminal.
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

// With neither option set the list is empty: `appel_admis` then refuses every request that carries
// an Origin and judges the others by Host alone.
std::vector<std::string> page_origins(const ServerOptions& options) {
    std::vector<std::string> origins;
    if (options.dev_mode) {
        origins.emplace_back("http://localhost:1420");
        origins.emplace_back("http://127.0.0.1:1420");
    }
    if (options.browser_shell) origins.push_back(options.browser_shell->page_origin());
    return origins;
}

bool loopback_host(std::string_view host) {
    // The parser has taken the blanks around the value off: one left over is not a host name.
    std::string value(host);
    // Folds ASCII letters only, whatever the locale. `rest` is a view into `value`, so `value`
    // must not change once `rest` is taken.
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view rest = value;
    bool named = false;
    // A prefix match is not yet an acceptance. "localhost:8080" leaves ":8080" for the port check,
    // while "localhost.example" leaves ".example", which fails there for want of a colon.
    for (std::string_view name : {"[::1]", "localhost", "127.0.0.1"})
        if (rest.starts_with(name)) {
            rest.remove_prefix(name.size());
            named = true;
            break;
        }
    if (!named) return false;
    if (rest.empty()) return true;
    // Only a port may follow the name: a colon and a number of 1 to 5 digits up to 65535.
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return false;
    rest.remove_prefix(1);
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    // The checks above leave 1 to 5 digits, so the conversion can neither throw nor overflow; only
    // values such as 65536 or 99999 remain to be refused.
    return std::stoul(std::string(rest)) <= 65535;
}

bool appel_admis(const Headers& headers, const std::vector<std::string>& origins) {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    for (const auto& [name, value] : headers) {
        // The comparison is exact, so header names have to be in lower case here. The slot pointer
        // lets both headers share the check for repeats and unprintable bytes.
        auto* slot = name == "host" ? &host : name == "origin" ? &origin : nullptr;
        if (!slot) continue;
        // A repeated Host or Origin could show one value to the guard and another to a proxy.
        if (*slot || !visible_ascii(value)) return false;
        *slot = value;
    }
    // HTTP/1.1 requires a Host; a request without one named no host to check.
    if (!host || !loopback_host(*host)) return false;
    // After trimming, the whole origin must match, scheme and port included. A request without an
    // Origin passes on its Host alone.
    if (origin && !listed(trim_line_blanks(*origin), origins)) return false;
    return true;
}

Layer garde_navigateur(std::vector<std::string> origins) {
    return [origins = std::move(origins)](Request& request, const Next& next) -> Response {
        if (appel_admis(request.headers, origins)) return next(request);
        auto host = clean_header(request, "host");
        auto origin = clean_header(request, "origin");
        stderr_line("[wrenlo] refusé (garde navigateur) " + request.method + " " + request.path +
                    " host=" + quoted_or_absent(host) + " origin=" + quoted_or_absent(origin));
        return Response::text(403, "forbidden");
    };
}

Layer cors(std::vector<std::string> origins) {
    return [origins = std::move(origins)](Request& request, const Next& next) -> Response {
        auto origin = request.header("origin");
        bool allowed = origin && listed(*origin, origins);
        // A preflight is answered here and never reaches the inner layers; an OPTIONS request
        // without the request-method header goes on like any other. An unlisted origin also gets
        // 200, but without the allow-origin header the browser blocks the real call.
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
        // The answer differs by Origin, so caches must key on it. The value is added rather than
        // set because inner layers may name request headers of their own in Vary, as the
        // compression layer does.
        res.add_header("vary", std::string(VARY));
        return res;
    };
}

Layer mas_route_filter() {
    return [](Request& request, const Next& next) { return next(request); };
}

bool mas_route_allowed(std::string_view path) {
    // No path under 5 characters can hold the shortest refused prefix, "/dev/".
    if (path.size() < 5) return true;
    // Under "/debug/" only these exact paths pass: "/debug/client-trace" does,
    // "/debug/client-trace/x" does not.
    if (path.starts_with("/debug/"))
        return path == "/debug/diagnostics" || path == "/debug/client-trace" ||
               path == "/debug/factory-reset";
    // The first two prefixes end in a slash, so "/device" stays allowed. The last does not, so it
    // covers "/source/lrcloud" itself and everything that begins with it.
    if (path.starts_with("/dev/") || path.starts_with("/lrcloud/") ||
        path.starts_with("/source/lrcloud"))
        return false;
    return true;
}

} // namespace server
