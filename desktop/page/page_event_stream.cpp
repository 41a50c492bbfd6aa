// GET "/shell/events?window=<label>" (local API token; header Last-Event-ID optional)
//   -> 200 text/event-stream: records "id", "event", "data"; ": keep-alive" every 15 s
//   -> 503 {"error":"too_many_streams"} when 16 streams are open
#include "desktop/page/shell_routes.hpp"

#include "desktop/page/browser_shell_of.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/router.hpp"

#include <atomic>

namespace server {

// Opens a long-lived event stream from the shell to one page window. The handler checks the query
// and reserves a slot, then returns a response whose two callbacks do the rest: `open` subscribes
// the writer and `on_end` cancels that subscription. They share only the subscription number.
Result<Response> get_shell_events(ServerState& state, const Request& request) {
    auto shell = browser_shell_of(state);
    if (!shell) return not_implemented(state, request);
    auto query = QueryFields::parse(request.query);
    auto window = query.text("window");
    if (auto read = query.finish(); !read) return read.error().response();
    if (!window || window->empty())
        return fail(Errc::invalid_argument, "the query must name the page's window");
    // Reserved before the stream exists, because a full house can be answered with 503 only while
    // no 200 has been sent.
    auto slot = shell->events().reserve();
    if (!slot) return Response::json(503, R"({"error":"too_many_streams"})");
    std::optional<std::string> last_id;
    if (auto value = request.header("last-event-id")) last_id = std::string(*value);

    auto number = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto stream = std::make_shared<ResponseStream>();
    stream->idle_interval = std::chrono::seconds(15);
    stream->idle_text = ": keep-alive\n\n";
    stream->open = [target = shell, slot, window = *window, last_id,
                    number](std::shared_ptr<StreamWriter> writer) mutable {
        // Written before subscribing so it precedes any event; it asks the client to wait 1000 ms
        // before reconnecting.
        writer->write("retry: 1000\n\n");
        number->store(target->events().open(
            std::move(slot), window, last_id,
            [writer](const std::string& text) { return writer->write(text); }));
    };
    stream->on_end = [target = shell, number] {
        // Zero means `open` never stored a subscription, so there is nothing to close.
        if (auto n = number->load()) target->events().close(n);
    };
    Response res{200, {}, {}, std::move(stream)};
    res.set_header("content-type", "text/event-stream");
    res.set_header("cache-control", "no-store");
    res.set_header("x-accel-buffering", "no");
    return res;
}

} // namespace server
