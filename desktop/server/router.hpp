// The local API's router: path patterns with literal and "{param}" segments, one handler per
// method, per-route body limits, and the stack of request layers around every route.
#pragma once

#include "desktop/server/request.hpp"
#include "desktop/server/server_state.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

/// Body size for routes without a limit of their own.
inline constexpr std::size_t DEFAULT_BODY_LIMIT = 2'097'152;

struct RouteOptions {
    /// The route's own body limit in bytes; the default limit when absent.
    std::optional<std::size_t> body_limit;
    /// The handler pulls the body through `Request::body_reader` instead of `Request::body`.
    bool streams_body = false;
    /// The local API token is needed whatever the method (GET routes that change state).
    bool requires_token = false;
    /// The handler only reads memory (no database, file or image work), so the frame may run
    /// it on the I/O thread instead of handing it to the blocking pool.
    bool runs_inline = false;
};

/// What the frame needs to know about a path before it reads the body.
struct RouteInfo {
    std::size_t body_limit = DEFAULT_BODY_LIMIT;
    bool streams_body = false;
    /// The route's handler may run on the I/O thread (see RouteOptions::runs_inline).
    bool runs_inline = false;
};

/// The rest of the layer stack, handler included.
using Next = std::function<Response(Request&)>;
/// A request layer: answers by itself or calls `next` and returns its answer, possibly changed.
using Layer = std::function<Response(Request&, const Next& next)>;

/// Where a layer stands. A `head` layer decides from the request head alone (method, target,
/// headers) and either refuses or hands over `next`'s answer unchanged, so the frame runs it
/// before it reads the body.
enum class LayerRole { ordinary, head };

class Router {
public:
    /// Registers `handler` for `method` on `pattern`; a path registered again gains the method.
    /// Programmer errors (a method registered twice on a path, two parameter names at one place)
    /// are caught by assertions.
    void add(std::string_view method, std::string_view pattern, Handler handler);
    /// Sets the options of an already registered path (its body limit, streaming, token).
    void set_options(std::string_view pattern, RouteOptions options);
    /// Registers every route of `inner` under `prefix` (such as "/v1"), marked as partner routes.
    void nest(std::string_view prefix, const Router& inner);
    /// Wraps every route registered so far, and the not-found answer, in `layer`; the last
    /// layer added is the first a request meets.
    void layer(Layer layer, LayerRole role = LayerRole::ordinary);
    /// The state handed (as a copy) to every handler.
    void attach(ServerState state);
    /// The handler for paths no route matches (it runs behind every layer, like a route);
    /// without one such a path is answered 404 with an empty body.
    void set_fallback(Handler handler);

    /// Limit and body mode of the route `path` selects; the defaults when none. Never fails.
    RouteInfo lookup(std::string_view path) const;
    /// The same for a request, whose match (route and path parameters) is kept in it for
    /// `check_head` and `handle`.
    RouteInfo lookup(Request& request) const;
    /// Runs the head layers on a request whose body is not read yet. Nothing when every one
    /// lets it pass (the request is marked, so that `handle` does not run them again); else the
    /// refusal, carried out through the ordinary layers outside the one that refused. Never fails.
    std::optional<Response> check_head(Request& request) const;
    /// Runs the layers and the handler; 404 (empty body) for an unknown path, 405 with "allow"
    /// for a missing method, 413 when the frame flagged the body too large. Never fails: a
    /// failing handler is answered through http_error, a throwing one with 500.
    Response handle(Request& request) const;

    /// Every registered path pattern, in registration order.
    std::vector<std::string> patterns() const;
    /// The methods of a registered pattern, in registration order; empty when unknown.
    std::vector<std::string> methods_of(std::string_view pattern) const;

private:
    struct Route {
        std::string pattern;
        std::vector<std::pair<std::string, Handler>> methods;
        RouteOptions options;
        bool partner = false;
    };
    struct Node {
        std::vector<std::pair<std::string, int>> literals;
        int param_child = -1;
        std::string param_name;
        int route = -1;
        /// The route of a "{*name}" pattern ending here: it takes every remaining segment.
        int rest_route = -1;
        std::string rest_name;
    };
    struct Match {
        int route = -1;
        std::vector<std::pair<std::string, std::string>> params;
    };

    int insert(std::string_view pattern);
    std::optional<Match> match(std::string_view path) const;
    /// Matches the segments left in `rest` (the path after a slash; nothing once the last
    /// segment was taken) from `node`.
    bool match_from(int node, std::optional<std::string_view> rest, Match& out) const;
    /// The request's route (-1 for none), matched on first use and kept in the request, whose
    /// path parameters it sets.
    int route_of(Request& request) const;
    RouteInfo info_of(int route) const;
    Response dispatch(Request& request, int route) const;
    /// Runs `handler` with the attached state; failures and throws become error answers.
    Response run_handler(Handler handler, Request& request) const;
    void mark_route(Request& request, int route) const;
    /// Runs the layers from the outermost; `inner` answers past the last one. A head layer at
    /// `depth` answers `at_head(depth)` when that is set, else runs (or is skipped once the
    /// request's head was checked).
    Response run_layers(Request& request, const Next& inner,
                        const std::function<std::optional<Response>(std::size_t)>& at_head) const;

    std::vector<Route> routes_;
    std::vector<Node> nodes_{Node{}};
    std::vector<std::pair<Layer, LayerRole>> layers_;
    ServerState state_;
    Handler fallback_ = nullptr;
};

/// Percent-decodes `text`; nothing when an escape is malformed.
std::optional<std::string> percent_decode(std::string_view text);

} // namespace server
