// Route matching (literal segments before parameters), method dispatch and the layer stack.
#include "desktop/server/router.hpp"

#include "core/platform/path_text.hpp"
#include "desktop/server/http_error.hpp"

#include <cassert>
#include <cstdio>

namespace server {
namespace {

std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/') return segments;
    path.remove_prefix(1);
    while (true) {
        auto slash = path.find('/');
        segments.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return segments;
}

bool is_rest(std::string_view segment) {
    return segment.size() >= 3 && segment.starts_with("{*") && segment.back() == '}';
}

bool is_param(std::string_view segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int hi = hex_value(text[i + 1]);
        int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

int Router::insert(std::string_view pattern) {
    int node = 0;
    for (std::string_view segment : split_path(pattern)) {
        if (is_rest(segment)) {
            // The rest of the path: always the last segment of its pattern.
            if (nodes_[node].rest_route < 0) {
                routes_.push_back(Route{std::string(pattern), {}, {}, false});
                nodes_[node].rest_route = static_cast<int>(routes_.size() - 1);
                nodes_[node].rest_name = std::string(segment.substr(2, segment.size() - 3));
            }
            return nodes_[node].rest_route;
        }
        if (is_param(segment)) {
            std::string name(segment.substr(1, segment.size() - 2));
            if (nodes_[node].param_child < 0) {
                nodes_.push_back(Node{});
                nodes_[node].param_child = static_cast<int>(nodes_.size() - 1);
                nodes_[node].param_name = name;
            }
            assert(nodes_[node].param_name == name && "one parameter name per place");
            node = nodes_[node].param_child;
            continue;
        }
        int next = -1;
        for (const auto& [text, child] : nodes_[node].literals)
            if (text == segment) next = child;
        if (next < 0) {
            nodes_.push_back(Node{});
            next = static_cast<int>(nodes_.size() - 1);
            nodes_[node].literals.emplace_back(std::string(segment), next);
        }
        node = next;
    }
    if (nodes_[node].route < 0) {
        routes_.push_back(Route{std::string(pattern), {}, {}, false});
        nodes_[node].route = static_cast<int>(routes_.size() - 1);
    }
    return nodes_[node].route;
}

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
    assert(!pattern.empty() && pattern.front() == '/' && "patterns start with a slash");
    Route& route = routes_[insert(pattern)];
    for ([[maybe_unused]] const auto& [known, h] : route.methods)
        assert(known != method && "a method is registered once per path");
    route.methods.emplace_back(std::string(method), handler);
}

void Router::set_options(std::string_view pattern, RouteOptions options) {
    for (Route& route : routes_)
        if (route.pattern == pattern) {
            route.options = options;
            return;
        }
    assert(false && "options for an unregistered path");
}

void Router::nest(std::string_view prefix, const Router& inner) {
    for (const Route& route : inner.routes_) {
        std::string full = std::string(prefix) + route.pattern;
        int index = insert(full);
        for (const auto& [method, handler] : route.methods)
            add(method, full, handler);
        routes_[index].options = route.options;
        routes_[index].partner = true;
    }
}

void Router::layer(Layer layer, LayerRole role) {
    layers_.emplace_back(std::move(layer), role);
}

void Router::attach(ServerState state) {
    state_ = std::move(state);
}

void Router::set_fallback(Handler handler) {
    fallback_ = handler;
}

bool Router::match_from(int node, std::optional<std::string_view> rest, Match& out) const {
    const Node& here = nodes_[node];
    if (!rest) {
        if (here.route < 0) return false;
        out.route = here.route;
        return true;
    }
    const auto slash = rest->find('/');
    const std::string_view segment = rest->substr(0, slash);
    std::optional<std::string_view> after;
    if (slash != std::string_view::npos) after = rest->substr(slash + 1);
    for (const auto& [text, child] : here.literals)
        if (text == segment && match_from(child, after, out)) return true;
    if (here.param_child >= 0 && !segment.empty()) {
        auto decoded = percent_decode(segment);
        if (decoded) {
            out.params.emplace_back(here.param_name, std::move(*decoded));
            if (match_from(here.param_child, after, out)) return true;
            out.params.pop_back();
        }
    }
    if (here.rest_route >= 0) {
        // The rest of the path, from this segment to the end.
        out.params.emplace_back(here.rest_name, std::string(*rest));
        out.route = here.rest_route;
        return true;
    }
    return false;
}

std::optional<Router::Match> Router::match(std::string_view path) const {
    if (path.empty() || path.front() != '/') return std::nullopt;
    Match out;
    if (!match_from(0, path.substr(1), out)) return std::nullopt;
    return out;
}

int Router::route_of(Request& request) const {
    if (request.matched && request.matched_path == request.path) return request.matched_route;
    std::optional<Match> found = match(request.path);
    request.matched_path.assign(request.path);
    request.matched_route = found ? found->route : -1;
    request.matched = true;
    if (found)
        request.params = std::move(found->params);
    else
        request.params.clear();
    return request.matched_route;
}

RouteInfo Router::info_of(int route) const {
    RouteInfo info;
    if (route >= 0) {
        const Route& found = routes_[route];
        info.body_limit = found.options.body_limit.value_or(DEFAULT_BODY_LIMIT);
        info.streams_body = found.options.streams_body;
        info.runs_inline = found.options.runs_inline;
    }
    return info;
}

RouteInfo Router::lookup(std::string_view path) const {
    auto found = match(path);
    return info_of(found ? found->route : -1);
}

RouteInfo Router::lookup(Request& request) const {
    return info_of(route_of(request));
}

Response Router::dispatch(Request& request, int found) const {
    if (found < 0) {
        if (fallback_) return run_handler(fallback_, request);
        return Response{404, {}, {}};
    }
    const Route& route = routes_[found];
    Handler handler = nullptr;
    for (const auto& [method, h] : route.methods)
        if (method == request.method) handler = h;
    if (!handler && request.method == "HEAD")
        for (const auto& [method, h] : route.methods)
            if (method == "GET") handler = h;
    if (!handler) {
        std::string allow;
        for (const auto& [method, h] : route.methods) {
            if (!allow.empty()) allow += ',';
            allow += method;
            if (method == "GET") allow += ",HEAD";
        }
        Response res{405, {}, {}};
        res.set_header("allow", std::move(allow));
        return res;
    }
    if (request.body_too_large && !route.options.streams_body) return too_large_response();
    // Handlers pass path parameters on to the database and to JSON, as query values.
    for (const auto& [name, value] : request.params)
        if (!platform::utf8_valid(value))
            return Response::text(400, "Invalid URL: invalid UTF-8 in the path");
    return run_handler(handler, request);
}

Response Router::run_handler(Handler handler, Request& request) const {
    try {
        ServerState state = state_;
        Result<Response> answer = handler(state, request);
        if (!answer) return error_response(answer.error());
        return std::move(*answer);
    } catch (const std::exception& e) {
        // A library's exception text is for the log, never for the client.
        std::fprintf(stderr, "[wrenlo] %s %s threw: %s\n", request.method.c_str(),
                     request.path.c_str(), e.what());
        return error_response(Error{Errc::internal, "unexpected failure"});
    } catch (...) {
        return error_response(Error{Errc::internal, "unexpected failure"});
    }
}

void Router::mark_route(Request& request, int found) const {
    if (found < 0) return;
    const Route& route = routes_[found];
    request.route_requires_token = route.options.requires_token;
    request.partner_route = route.partner;
}

Response
Router::run_layers(Request& request, const Next& inner,
                   const std::function<std::optional<Response>(std::size_t)>& at_head) const {
    // Layers run from the last added (outermost) to the first, then `inner`. Each layer's `next`
    // holds only the walk and a depth, small enough for std::function to keep without allocating.
    struct Walk {
        const Router& router;
        const Next& inner;
        const std::function<std::optional<Response>(std::size_t)>& at_head;

        Response from(std::size_t depth, Request& req) const {
            const auto& layers = router.layers_;
            if (depth == layers.size()) return inner(req);
            const auto& [layer, role] = layers[layers.size() - 1 - depth];
            if (role == LayerRole::head) {
                if (at_head)
                    if (auto answer = at_head(depth)) return std::move(*answer);
                if (req.head_checked) return from(depth + 1, req);
            }
            const Next next = [this, depth](Request& in) { return from(depth + 1, in); };
            return layer(req, next);
        }
    };
    return Walk{*this, inner, at_head}.from(0, request);
}

std::optional<Response> Router::check_head(Request& request) const {
    mark_route(request, route_of(request));
    std::optional<std::pair<std::size_t, Response>> refusal;
    for (std::size_t depth = 0; depth < layers_.size() && !refusal; ++depth) {
        const auto& [layer, role] = layers_[layers_.size() - 1 - depth];
        if (role != LayerRole::head) continue;
        bool passed = false;
        Response answer = layer(request, [&passed](Request&) {
            passed = true;
            return Response{};
        });
        if (!passed) refusal.emplace(depth, std::move(answer));
    }
    request.head_checked = true;
    if (!refusal) return std::nullopt;
    // The refusal meets the layers outside the one that gave it, as it would in `handle`.
    const auto inner = [](Request&) { return Response{500, {}, {}}; };
    return run_layers(request, inner, [&](std::size_t depth) -> std::optional<Response> {
        if (depth == refusal->first) return std::move(refusal->second);
        return std::nullopt;
    });
}

Response Router::handle(Request& request) const {
    const int found = route_of(request);
    mark_route(request, found);
    return run_layers(
        request, [this, found](Request& req) { return dispatch(req, found); }, nullptr);
}

std::vector<std::string> Router::patterns() const {
    std::vector<std::string> out;
    for (const Route& route : routes_)
        out.push_back(route.pattern);
    return out;
}

std::vector<std::string> Router::methods_of(std::string_view pattern) const {
    std::vector<std::string> out;
    for (const Route& route : routes_)
        if (route.pattern == pattern)
            for (const auto& [method, h] : route.methods)
                out.push_back(method);
    return out;
}

} // namespace server
