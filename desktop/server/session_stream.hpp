// Streamed answers of one connection: the queued writer producers fill from any thread, and the
// loop that sends its chunks. Included by session_loop.hpp only.
#pragma once

#include "desktop/server/session_io.hpp"

namespace server {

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

} // namespace server
