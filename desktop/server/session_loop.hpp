// One connection of the loopback server: request head, the router's head checks, body under the
// route's limit (read whole, or pulled by the handler for streaming routes), the router on the
// blocking pool, and the answer (no body for HEAD). Written once for any stream; included only by
// the http_session_*.cpp files, which compile it for one stream type each, the TLS one in two
// halves (together they were the largest object of the build).
#pragma once

#include "desktop/server/session_stream.hpp"

namespace server {

/// The loopback server's plain connections, whose I/O contexts each run on one thread.
template <class Stream> inline constexpr bool plain_tcp = std::is_same_v<Stream, beast::tcp_stream>;

/// Runs a route that may run on the I/O thread. On a plain connection the lines it logs are kept
/// in the thread's batch, which a job posted behind this turn of the loop writes: one write for
/// the lines of every request served in the turn, each out at most a turn after its answer.
template <class Stream> Response handle_inline(Stream& stream, const Router& router, Request& req) {
    if constexpr (plain_tcp<Stream>) {
        Response res;
        {
            const StderrBatch batch;
            res = router.handle(req);
        }
        // The context runs on this thread alone, so the posted job flushes this thread's batch.
        thread_local bool flush_posted = false;
        if (!flush_posted && stderr_batch_waiting()) {
            flush_posted = true;
            asio::post(stream.get_executor(), [] {
                flush_posted = false;
                flush_stderr_batch();
            });
        }
        return res;
    } else {
        return router.handle(req);
    }
}

/// Sends an answer. On a plain connection a first non-blocking write usually takes it whole (a
/// small answer to a client waiting for it): then no write deadline is armed and nothing is
/// waited for. What is left goes out through the timed write. False when the connection failed.
template <class Stream, class Buffers>
asio::awaitable<bool> write_answer(Stream& stream, const Buffers& answer) {
    beast::buffers_suffix<Buffers> rest(answer);
    if constexpr (plain_tcp<Stream>) {
        beast::error_code ec;
        const std::size_t sent = stream.socket().write_some(answer, ec);
        if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return false;
        if (!ec && sent == beast::buffer_bytes(answer)) co_return true;
        rest.consume(sent);
    }
    beast::get_lowest_layer(stream).expires_after(WRITE_TIMEOUT);
    auto [wec, wn] = co_await asio::async_write(stream, rest, tuple_awaitable);
    co_return !wec;
}

/// The request-head deadline of a plain connection, kept by one timer that wakes about once per
/// timeout instead of a deadline armed and cancelled for every request: the session only moves
/// the deadline, and the watch closes the socket once a head is awaited past it. Lives on the
/// connection's executor, like the session.
class HeadWatch final : public std::enable_shared_from_this<HeadWatch> {
public:
    using clock = std::chrono::steady_clock;

    HeadWatch(tcp::socket& socket, clock::duration timeout)
        : socket_(socket), timer_(socket.get_executor()), timeout_(timeout) {}

    void start() { arm(); }
    /// A request head is awaited from now.
    void awaiting() { deadline_ = clock::now() + timeout_; }
    /// The head arrived: no deadline until the next one is awaited.
    void arrived() { deadline_ = clock::time_point::max(); }
    /// The session is over: the socket is no longer touched.
    void end() {
        ended_ = true;
        timer_.cancel();
    }

private:
    void arm() {
        timer_.expires_at(deadline_ == clock::time_point::max() ? clock::now() + timeout_
                                                                : deadline_);
        timer_.async_wait([self = shared_from_this()](beast::error_code) {
            if (self->ended_) return;
            if (self->deadline_ <= clock::now()) {
                beast::error_code ignored;
                self->socket_.close(ignored);
                return;
            }
            self->arm();
        });
    }

    tcp::socket& socket_;
    asio::steady_timer timer_;
    clock::duration timeout_;
    clock::time_point deadline_ = clock::time_point::max();
    bool ended_ = false;
};

/// The peer's address of a connection; empty when it cannot be read.
inline std::string peer_address_of(tcp::socket& socket) {
    beast::error_code ec;
    auto endpoint = socket.remote_endpoint(ec);
    return ec ? std::string() : endpoint.address().to_string();
}

/// Reads the next request head into `head_parser`. A plain connection's head that does not come
/// in time is ended by `watch` closing the socket; another stream times it from its first byte,
/// so that a head sent a byte at a time cannot hold the connection.
template <class Stream>
asio::awaitable<beast::error_code>
read_request_head(Stream& stream, beast::flat_buffer& buffer,
                  http::request_parser<http::empty_body>& head_parser, HeadWatch* watch,
                  const SessionTimes& times) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::error_code ec;
    if constexpr (plain_tcp<Stream>) {
        watch->awaiting();
        std::tie(ec, std::ignore) =
            co_await http::async_read_header(lowest.socket(), buffer, head_parser, tuple_awaitable);
        watch->arrived();
    } else {
        if (times.head.count() > 0 && buffer.size() == 0) {
            // The next request may be long in coming.
            lowest.expires_after(times.idle);
            std::size_t got = 0;
            std::tie(ec, got) =
                co_await stream.async_read_some(buffer.prepare(SESSION_CHUNK), tuple_awaitable);
            buffer.commit(got);
        }
        if (!ec) {
            lowest.expires_after(times.head.count() > 0 ? times.head : times.idle);
            std::tie(ec, std::ignore) =
                co_await http::async_read_header(stream, buffer, head_parser, tuple_awaitable);
        }
    }
    co_return ec;
}

/// Takes the body of a request whose head was let through: marked too large past the route's
/// limit, handed to the handler through `streaming` for a streaming route, else read whole (a
/// "100 Continue" first when the client waits for one). False when the connection failed.
template <class Stream>
asio::awaitable<bool>
take_request_body(Stream& stream, beast::flat_buffer& buffer, BodyParser& parser,
                  const RouteInfo& info, const SessionTimes& times, bool expects_continue,
                  Request& req, std::optional<StreamingBody<Stream>>& streaming) {
    auto length = parser.content_length();
    if (length && *length > info.body_limit && !info.streams_body) {
        req.body_too_large = true;
        co_return true;
    }
    if (expects_continue) {
        static constexpr std::string_view continue_line = "HTTP/1.1 100 Continue\r\n\r\n";
        auto [wec, wn] =
            co_await asio::async_write(stream, asio::buffer(continue_line), tuple_awaitable);
        if (wec) co_return false;
    }
    const BodyDeadline deadline(times, length.value_or(0));
    if (info.streams_body) {
        streaming.emplace(stream, buffer, parser, info.body_limit, deadline);
        req.body_reader = &*streaming;
        co_return true;
    }
    co_return co_await read_whole_body(stream, buffer, parser, info.body_limit, deadline, req);
}

/// The router's answer: on the I/O thread for a route that may run there and reads no streamed
/// body, else on the blocking pool.
template <class Stream>
asio::awaitable<Response> route_request(Stream& stream, const Router& router,
                                        asio::thread_pool::executor_type blocking,
                                        const RouteInfo& info, bool streaming, Request& req) {
    if (info.runs_inline && !streaming) co_return handle_inline(stream, router, req);
    co_return co_await asio::co_spawn(
        blocking, [&]() -> asio::awaitable<Response> { co_return router.handle(req); },
        asio::use_awaitable);
}

/// Writes a whole (not streamed) answer; `head_text` is the connection's reused head storage.
/// False when the connection failed.
template <class Stream>
asio::awaitable<bool> send_answer(Stream& stream, unsigned version, Response& res, bool head_only,
                                  bool keep_alive, std::string& head_text) {
    if (write_plain_head(head_text, version, res, res.body.size(), keep_alive)) {
        // Head and body in one gathered write, the head in the connection's buffer.
        const std::array<asio::const_buffer, 2> answer{
            asio::buffer(head_text), head_only ? asio::const_buffer() : asio::buffer(res.body)};
        co_return co_await write_answer(stream, answer);
    }
    beast::get_lowest_layer(stream).expires_after(WRITE_TIMEOUT);
    auto out = beast_answer(version, res, head_only, keep_alive);
    auto [wec, wn] = co_await http::async_write(stream, out, tuple_awaitable);
    co_return !wec;
}

/// What one turn of a connection leaves it to do.
enum class NextRequest { serve, close };

/// Serves one request whose head is in `head_parser`: the head checks, the body, the router and
/// the answer. `close` when the connection is to end after it.
template <class Stream>
asio::awaitable<NextRequest>
serve_one_request(Stream& stream, beast::flat_buffer& buffer,
                  http::request_parser<http::empty_body>& head_parser, const Router& router,
                  asio::thread_pool::executor_type blocking, const SessionTimes& times,
                  Request& req, std::string& head_text) {
    const auto& head = head_parser.get();
    fill_request(req, head);
    const bool head_only = head.method() == http::verb::head;
    const unsigned version = head.version();
    bool keep_alive = head.keep_alive();
    const bool expects_continue = common::ascii_iequals(head[http::field::expect], "100-continue");
    const RouteInfo info = router.lookup(req);

    BodyParser parser(std::move(head_parser));
    parser.body_limit(boost::none);
    // Host, Origin and the token are decided on the head: a refused request's body is never
    // read (nor its "100 Continue" sent).
    std::optional<Response> refusal = router.check_head(req);
    std::optional<StreamingBody<Stream>> streaming;
    if (!parser.is_done() && !refusal) {
        const bool taken = co_await take_request_body(stream, buffer, parser, info, times,
                                                      expects_continue, req, streaming);
        if (!taken) co_return NextRequest::close;
    }

    Response res;
    if (refusal)
        res = std::move(*refusal);
    else
        res = co_await route_request(stream, router, blocking, info, streaming.has_value(), req);
    if (!parser.is_done()) keep_alive = false;

    if (res.stream) {
        if (head_only)
            co_await serve_stream_head(stream, version, res);
        else
            co_await serve_stream(stream, version, res, blocking);
        co_return NextRequest::close;
    }
    const bool sent = co_await send_answer(stream, version, res, head_only, keep_alive, head_text);
    if (!sent) co_return NextRequest::close;
    if (keep_alive) co_return NextRequest::serve;
    if (!parser.is_done()) co_await lingering_close(stream);
    co_return NextRequest::close;
}

/// Serves requests on `stream` until the client closes, a request asks to close, a body is left
/// unread, or a request, its head or its body does not come within `times`.
template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, const std::shared_ptr<const Router>& router,
                                     asio::thread_pool::executor_type blocking,
                                     const std::shared_ptr<ConnectionSlot>& slot,
                                     SessionTimes times) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::flat_buffer buffer;
    // Each socket read takes only the buffer's free room (at least 512 bytes): without room made
    // here a large body would arrive in pieces of a few hundred bytes, one read each.
    buffer.reserve(SESSION_CHUNK);
    slot->socket = &lowest.socket();
    std::shared_ptr<HeadWatch> watch;
    if constexpr (plain_tcp<Stream>) {
        // For the first try of `write_answer`; asynchronous operations are not affected.
        beast::error_code ignored;
        lowest.socket().non_blocking(true, ignored);
        watch = std::make_shared<HeadWatch>(lowest.socket(), times.idle);
        watch->start();
    }
    Request req;
    req.peer_address = peer_address_of(lowest.socket());
    req.headers.reserve(16);
    std::string head_text;
    const auto mark_idle = [&](bool idle) {
        if (idle)
            slot->idle_since.store(std::chrono::steady_clock::now().time_since_epoch().count());
        slot->idle.store(idle);
    };
    try {
        for (;;) {
            http::request_parser<http::empty_body> head_parser;
            head_parser.header_limit(HEADER_LIMIT);
            head_parser.body_limit(boost::none);
            mark_idle(buffer.size() == 0);
            const beast::error_code ec =
                co_await read_request_head(stream, buffer, head_parser, watch.get(), times);
            mark_idle(false);
            if (ec) {
                if (ec.category() == http::make_error_code(http::error::bad_target).category())
                    co_await refuse_malformed(stream, ec == http::error::header_limit ? 431 : 400);
                break;
            }
            const NextRequest next = co_await serve_one_request(
                stream, buffer, head_parser, *router, blocking, times, req, head_text);
            if (next == NextRequest::close) break;
        }
    } catch (...) {
        // A connection that fails in an unforeseen way is dropped; the server goes on.
    }
    if (watch) watch->end();
    slot->alive = false;
    slot->socket = nullptr;
    beast::error_code ignored;
    lowest.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

} // namespace server
