// One connection of the loopback server: request head, the router's head checks, body under the
// route's limit (read whole, or pulled by the handler for streaming routes), the router on the
// blocking pool, and the answer (no body for HEAD). Written once for any stream; included only by
// the http_session_*.cpp files, which compile it for one stream type each, the TLS one in two
// halves (together they were the largest object of the build).
#pragma once

#include "core/common/text.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <future>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace server {
// Not for other callers: the names here serve the session files only.

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

/// Writing an answer may take longer: the client reads at its own pace.
inline constexpr auto WRITE_TIMEOUT = std::chrono::seconds(120);
inline constexpr auto BODY_TIMEOUT = std::chrono::seconds(60);
inline constexpr auto DRAIN_TIMEOUT = std::chrono::seconds(2);
inline constexpr std::size_t HEADER_LIMIT = 64 * 1024;
inline constexpr std::size_t SESSION_CHUNK = 64 * 1024;
inline constexpr std::size_t KEPT_BODY_CAPACITY = 64 * 1024;
inline constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

using BodyParser = http::request_parser<http::buffer_body>;

/// Makes `req` the request of `head`. The record is kept from request to request of a
/// connection, so that its texts and header list reuse their storage: every member is set
/// again here (a member added to Request must be reset here too).
inline void fill_request(Request& req, const http::request_header<>& head) {
    req.method.assign(head.method_string());
    req.target.assign(head.target());
    const auto mark = req.target.find('?');
    req.path.assign(req.target, 0, mark);
    if (mark != std::string::npos) {
        if (!req.query) req.query.emplace();
        req.query->assign(req.target, mark + 1);
    } else {
        req.query.reset();
    }
    std::size_t count = 0;
    for (const auto& field : head) {
        if (count == req.headers.size()) req.headers.emplace_back();
        auto& [name, value] = req.headers[count++];
        name.assign(field.name_string());
        // Field names are ASCII tokens (the parser refuses anything else).
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        value.assign(field.value());
    }
    req.headers.resize(count);
    // A large upload's storage is not kept for the connection's later requests.
    if (req.body.capacity() > KEPT_BODY_CAPACITY)
        req.body = std::string();
    else
        req.body.clear();
    req.params.clear();
    req.body_reader = nullptr;
    req.body_too_large = false;
    req.route_requires_token = false;
    req.partner_route = false;
    req.head_checked = false;
    req.matched = false;
    req.attached.clear();
}

inline std::string too_large_message(std::size_t limit) {
    return "request body exceeds the limit of " + std::to_string(limit) + " bytes";
}

/// When the next read of a request body must end: each read within BODY_TIMEOUT and, under a
/// body allowance of the session's times, the whole body within its base time plus its share
/// per 64 KiB of the size declared (of what arrived, for a body without a length), so that a
/// trickled body cannot hold its connection.
class BodyDeadline {
public:
    using clock = std::chrono::steady_clock;

    /// `declared`: the body's Content-Length, 0 without one.
    BodyDeadline(const SessionTimes& times, std::uint64_t declared)
        : start_(clock::now()), times_(times), declared_(declared) {}

    clock::time_point next(std::uint64_t received) const {
        const auto each_read = clock::now() + BODY_TIMEOUT;
        if (times_.body_base.count() <= 0) return each_read;
        const std::uint64_t bytes = std::max(declared_, received);
        const auto chunks = static_cast<clock::rep>((bytes + SESSION_CHUNK - 1) / SESSION_CHUNK);
        return std::min(each_read, start_ + times_.body_base + times_.body_per_chunk * chunks);
    }

private:
    clock::time_point start_;
    SessionTimes times_;
    std::uint64_t declared_;
};

/// Pulls the body of a streaming route for a handler running on the blocking pool: each read
/// is carried out on the connection's strand while the handler thread waits for it. One hop
/// fills as much of `out` as the body holds, so a large upload costs a hop per buffer, not one
/// per socket read.
template <class Stream> class StreamingBody final : public BodyReader {
public:
    StreamingBody(Stream& stream, beast::flat_buffer& buffer, BodyParser& parser, std::size_t limit,
                  BodyDeadline deadline)
        : stream_(stream), buffer_(buffer), parser_(parser), limit_(limit), deadline_(deadline) {}

    Result<std::size_t> read(std::span<char> out) override {
        if (failure_) return std::unexpected(*failure_);
        if (out.empty() || parser_.is_done()) return std::size_t{0};
        std::promise<std::pair<beast::error_code, std::size_t>> done;
        auto result = done.get_future();
        asio::post(stream_.get_executor(), [&] { read_more(out, 0, done); });
        auto [ec, got] = result.get();
        total_ += got;
        if (total_ > limit_) {
            failure_ = Error{Errc::too_large, too_large_message(limit_)};
            return std::unexpected(*failure_);
        }
        if (ec && ec != http::error::need_buffer) {
            failure_ = Error{ec == beast::error::timeout ? Errc::timeout : Errc::io,
                             "request body could not be read: " + ec.message()};
            // What arrived before the failure is handed out first; the next read reports it.
            if (got == 0) return std::unexpected(*failure_);
        }
        return got;
    }

private:
    /// Runs on the connection's strand: reads until `out` is full, the body ends or a read fails.
    void read_more(std::span<char> out, std::size_t have,
                   std::promise<std::pair<beast::error_code, std::size_t>>& done) {
        if (have == out.size() || parser_.is_done()) {
            done.set_value({beast::error_code{}, have});
            return;
        }
        parser_.get().body().data = out.data() + have;
        parser_.get().body().size = out.size() - have;
        parser_.get().body().more = true;
        beast::get_lowest_layer(stream_).expires_at(deadline_.next(total_ + have));
        http::async_read_some(stream_, buffer_, parser_,
                              [this, out, have, &done](beast::error_code ec, std::size_t) {
                                  const std::size_t now =
                                      out.size() - parser_.get().body().size;
                                  if (ec && ec != http::error::need_buffer) {
                                      done.set_value({ec, now});
                                      return;
                                  }
                                  read_more(out, now, done);
                              });
    }

private:
    Stream& stream_;
    beast::flat_buffer& buffer_;
    BodyParser& parser_;
    std::size_t limit_;
    BodyDeadline deadline_;
    std::size_t total_ = 0;
    std::optional<Error> failure_;
};

/// Reads a whole body, stopping (without keeping the excess) once it crosses `limit`.
/// Returns false when the connection failed.
template <class Stream>
asio::awaitable<bool> read_whole_body(Stream& stream, beast::flat_buffer& buffer,
                                      BodyParser& parser, std::size_t limit,
                                      const BodyDeadline& deadline, Request& req) {
    if (auto length = parser.content_length()) req.body.reserve(*length);
    std::array<char, SESSION_CHUNK> chunk;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        parser.get().body().more = true;
        beast::get_lowest_layer(stream).expires_at(deadline.next(req.body.size()));
        auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, tuple_awaitable);
        if (ec && ec != http::error::need_buffer) co_return false;
        std::size_t got = chunk.size() - parser.get().body().size;
        if (req.body.size() + got > limit) {
            req.body_too_large = true;
            req.body.clear();
            co_return true;
        }
        req.body.append(chunk.data(), got);
    }
    co_return true;
}

/// The answer head exactly as Beast's serializer writes it for `res` (status line, the answer's
/// headers in order with their values trimmed, Content-Length, "Connection: close" unless the
/// connection is kept), written into `out`'s storage, which the connection reuses. False for
/// the answers left to Beast: not HTTP/1.1, statuses without a body (1xx, 204, 304) or outside
/// 100-999, and answers that set Content-Length, Transfer-Encoding or Connection themselves.
inline bool write_plain_head(std::string& out, unsigned version, const Response& res,
                             std::size_t size, bool keep_alive) {
    const int status = res.status;
    if (version != 11 || status < 200 || status > 999 || status == 204 || status == 304)
        return false;
    for (const auto& [name, value] : res.headers)
        if (common::ascii_iequals(name, "content-length") ||
            common::ascii_iequals(name, "transfer-encoding") ||
            common::ascii_iequals(name, "connection"))
            return false;
    out.assign("HTTP/1.1 ");
    out.push_back(static_cast<char>('0' + status / 100));
    out.push_back(static_cast<char>('0' + status / 10 % 10));
    out.push_back(static_cast<char>('0' + status % 10));
    out.push_back(' ');
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    out.append(reason.data(), reason.size());
    out.append("\r\n");
    for (const auto& [name, value] : res.headers) {
        std::string_view trimmed = value;
        while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t'))
            trimmed.remove_prefix(1);
        while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t'))
            trimmed.remove_suffix(1);
        out.append(name).append(": ").append(trimmed).append("\r\n");
    }
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, size).ptr;
    out.append("Content-Length: ").append(digits, end).append("\r\n");
    if (!keep_alive) out.append("Connection: close\r\n");
    out.append("\r\n");
    return true;
}

/// The answer as a Beast message, for the answers `write_plain_head` leaves to Beast. The body
/// is moved out of `res`.
inline http::response<http::string_body> beast_answer(unsigned version, Response& res,
                                                      bool head_only, bool keep_alive) {
    http::response<http::string_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(res.status));
    for (auto& [name, value] : res.headers)
        out.insert(name, value);
    const std::size_t size = res.body.size();
    if (head_only) {
        out.content_length(size);
    } else {
        out.body() = std::move(res.body);
        out.prepare_payload();
    }
    out.keep_alive(keep_alive);
    return out;
}

/// Closes politely after an answer sent before the body was read: stop sending, then discard
/// what the client still sends for a short while, so that it reads the answer before the reset.
template <class Stream> asio::awaitable<void> lingering_close(Stream& stream) {
    auto& lowest = beast::get_lowest_layer(stream);
    beast::error_code ignored;
    lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
    std::array<char, SESSION_CHUNK> sink;
    auto until = std::chrono::steady_clock::now() + DRAIN_TIMEOUT;
    while (std::chrono::steady_clock::now() < until) {
        lowest.expires_at(until);
        auto [ec, n] = co_await lowest.async_read_some(asio::buffer(sink), tuple_awaitable);
        if (ec) break;
    }
    lowest.socket().close(ignored);
}

/// Answers a request head that could not be parsed (or was too large) and closes: such a
/// request never reaches the router.
template <class Stream> asio::awaitable<void> refuse_malformed(Stream& stream, unsigned status) {
    http::response<http::empty_body> out;
    out.version(11);
    out.result(status);
    out.content_length(0);
    out.keep_alive(false);
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(5));
    co_await http::async_write(stream, out, tuple_awaitable);
}

/// The writer of a streamed answer: producers queue chunks from any thread and wake the
/// connection's loop, which sends them in order on the connection's strand. With a limit, a
/// write waits while the bytes queued and not yet sent would pass it.
class QueuedStream final : public StreamWriter, public std::enable_shared_from_this<QueuedStream> {
public:
    explicit QueuedStream(asio::any_io_executor strand, std::size_t limit = 0)
        : wake_(strand), limit_(limit) {}

    bool write(std::string chunk) override {
        {
            std::unique_lock lock(mutex_);
            // One chunk always fits, however large: a producer is never stuck on its own chunk.
            room_.wait(lock, [&] {
                return ended_ || limit_ == 0 || unsent_ == 0 || unsent_ + chunk.size() <= limit_;
            });
            if (ended_) return false;
            unsent_ += chunk.size();
            peak_unsent_ = std::max(peak_unsent_, unsent_);
            chunks_.push_back(std::move(chunk));
        }
        notify();
        return true;
    }

    void close() override {
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            closing_ = true;
        }
        notify();
    }

    void abandon() override {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        close();
    }

    /// The chunks queued so far; `finished` tells whether the producer closed the answer.
    std::deque<std::string> take(bool& finished) {
        std::lock_guard lock(mutex_);
        finished = closing_;
        return std::exchange(chunks_, {});
    }

    /// `bytes` of the chunks taken went out: room for the producer.
    void sent(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            unsent_ -= std::min(unsent_, bytes);
        }
        room_.notify_all();
    }

    /// The connection is gone: later writes fail, a waiting one returns.
    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
            chunks_.clear();
            unsent_ = 0;
        }
        room_.notify_all();
    }

    bool abandoned() {
        std::lock_guard lock(mutex_);
        return abandoned_;
    }
    /// The most bytes that were queued and not yet sent at once.
    std::size_t peak_unsent() {
        std::lock_guard lock(mutex_);
        return peak_unsent_;
    }

    asio::steady_timer& timer() { return wake_; }

private:
    void notify() {
        asio::post(wake_.get_executor(), [self = shared_from_this()] { self->wake_.cancel(); });
    }

    asio::steady_timer wake_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<std::string> chunks_;
    std::size_t unsent_ = 0;
    std::size_t peak_unsent_ = 0;
    bool closing_ = false;
    bool abandoned_ = false;
    bool ended_ = false;
};

/// The chunks as the gathered buffers of one write: as they are, or each framed as an HTTP/1.1
/// chunk (size line, bytes, line end; empty ones left out, since an empty chunk ends the body).
inline std::vector<asio::const_buffer> stream_buffers(const std::deque<std::string>& chunks,
                                                      bool framed,
                                                      std::vector<std::string>& size_lines) {
    std::vector<asio::const_buffer> out;
    size_lines.clear();
    size_lines.reserve(chunks.size());
    for (const std::string& chunk : chunks) {
        if (!framed) {
            out.push_back(asio::buffer(chunk));
            continue;
        }
        if (chunk.empty()) continue;
        char digits[20];
        const auto end = std::to_chars(digits, digits + sizeof digits, chunk.size(), 16).ptr;
        size_lines.emplace_back(digits, end).append("\r\n");
        out.push_back(asio::buffer(size_lines.back()));
        out.push_back(asio::buffer(chunk));
        out.push_back(asio::buffer(std::string_view("\r\n")));
    }
    return out;
}

/// The head a HEAD request gets for a streamed answer: the one its GET would get (chunked when
/// produced, the connection closed after), and no body; the answer is ended at once.
template <class Stream>
asio::awaitable<void> serve_stream_head(Stream& stream, unsigned version, Response& res) {
    http::response<http::empty_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(res.status));
    for (auto& [name, value] : res.headers)
        out.insert(name, value);
    if (res.stream->produce) out.chunked(true);
    out.keep_alive(false);
    http::response_serializer<http::empty_body> head(out);
    beast::get_lowest_layer(stream).expires_after(res.stream->stall_timeout);
    auto [ec, n] = co_await http::async_write_header(stream, head, tuple_awaitable);
    (void)ec;
    if (res.stream->on_end) res.stream->on_end();
}

/// Sends the head of a streamed answer and hands the writer to its producer: `open` is called
/// here, `produce` runs on `blocking` and its writes go in HTTP/1.1 chunks, ended by the last
/// chunk once it returns (unless it abandoned the answer). Without `produce` the body ends with
/// the connection, and the idle text goes after each quiet interval. Sends until the producer
/// closes or the client stops taking bytes; a producer waiting for room is then released.
// GCC 12 pairs the TLS stream's coroutine frame with the wrong delete (the frame's memory is
// recycled by the I/O library's own allocator): a false report, silenced here only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
template <class Stream>
asio::awaitable<void> serve_stream(Stream& stream, unsigned version, Response& res,
                                   asio::thread_pool::executor_type blocking) {
    auto& lowest = beast::get_lowest_layer(stream);
    const bool framed = static_cast<bool>(res.stream->produce);
    http::response<http::empty_body> out;
    out.version(version);
    out.result(static_cast<unsigned>(res.status));
    for (auto& [name, value] : res.headers)
        out.insert(name, value);
    if (framed) out.chunked(true);
    out.keep_alive(false);
    http::response_serializer<http::empty_body> head(out);
    lowest.expires_after(res.stream->stall_timeout);
    auto [hec, hn] = co_await http::async_write_header(stream, head, tuple_awaitable);
    if (hec) {
        if (res.stream->on_end) res.stream->on_end();
        co_return;
    }

    auto writer = std::make_shared<QueuedStream>(stream.get_executor(),
                                                 framed ? res.stream->queue_limit : 0);
    // However this loop ends (the coroutine destroyed with its context included), a producer
    // waiting for room is released.
    const std::unique_ptr<QueuedStream, void (*)(QueuedStream*)> release(writer.get(),
                                                                         [](QueuedStream* w) {
                                                                             w->end();
                                                                         });
    // The client sends nothing more on a stream: a read that ends means it went away. It reads
    // the socket itself, so that the stream's write deadline does not apply to it.
    auto gone = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(
        stream.get_executor(),
        [&socket = lowest.socket(), writer, gone]() -> asio::awaitable<void> {
            std::array<char, 512> sink;
            for (;;) {
                auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), tuple_awaitable);
                if (ec) break;
            }
            gone->store(true);
            writer->timer().cancel();
        },
        asio::detached);
    if (framed) {
        asio::post(blocking, [writer, answer = res.stream] {
            answer->produce(*writer);
            writer->close();
        });
    } else if (res.stream->open) {
        res.stream->open(writer);
    }
    const auto idle = res.stream->idle_interval;
    std::vector<std::string> size_lines;
    for (;;) {
        if (gone->load()) break;
        bool finished = false;
        auto chunks = writer->take(finished);
        if (chunks.empty() && finished) {
            if (framed && !writer->abandoned()) {
                lowest.expires_after(res.stream->stall_timeout);
                co_await asio::async_write(stream, asio::buffer(std::string_view("0\r\n\r\n")),
                                           tuple_awaitable);
            }
            break;
        }
        std::size_t taken = 0;
        for (const std::string& chunk : chunks)
            taken += chunk.size();
        if (chunks.empty()) {
            writer->timer().expires_after(idle.count() > 0 ? std::chrono::milliseconds(idle)
                                                           : std::chrono::milliseconds(3'600'000));
            auto [tec] = co_await writer->timer().async_wait(tuple_awaitable);
            if (!tec && idle.count() > 0)
                chunks.push_back(res.stream->idle_text);
            else
                continue;
        }
        const auto buffers = stream_buffers(chunks, framed, size_lines);
        lowest.expires_after(res.stream->stall_timeout);
        auto [wec, wn] = co_await asio::async_write(stream, buffers, tuple_awaitable);
        if (wec) break;
        writer->sent(taken);
    }
    writer->end();
    if (res.stream->on_end) res.stream->on_end();
}
#pragma GCC diagnostic pop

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
