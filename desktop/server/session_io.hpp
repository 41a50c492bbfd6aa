// The pieces of one connection that any stream shares: the request record filled from a head,
// the body read whole under its deadline, the plain answer head, and the closes. Included through
// session_loop.hpp only.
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

} // namespace server
