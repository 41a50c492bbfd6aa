// One HTTP/1.1 connection of the loopback server (or of the phone server, over TLS): reads
// requests with their bodies under the route's limit, runs the router on the blocking pool and
// writes the answers. Internal to the listeners: only listener.cpp, the session files
// (session_loop.hpp) and the phone link's TLS listener include this header.
#pragma once

#include "desktop/server/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace server {

/// One open connection as the listener sees it. `idle` and `idle_since` may be read from any
/// thread; `alive` and `socket` only on the connection's strand.
struct ConnectionSlot {
    /// Waiting for the first byte of a request.
    std::atomic<bool> idle{true};
    /// When it last became idle (steady clock, nanoseconds).
    std::atomic<std::int64_t> idle_since{0};
    bool alive = true;
    boost::asio::ip::tcp::socket* socket = nullptr;
};

/// The time limits of one connection's requests.
struct SessionTimes {
    /// A request (the first or the next) is awaited this long before the connection is closed.
    std::chrono::steady_clock::duration idle;
    /// Once its first byte came, a request head must be whole within this time; zero leaves the
    /// head under `idle` alone.
    std::chrono::steady_clock::duration head{};
    /// A body must be whole within `body_base` plus `body_per_chunk` for each 64 KiB declared
    /// (or, without a length, arrived); zero bounds each read of it alone.
    std::chrono::steady_clock::duration body_base{};
    std::chrono::steady_clock::duration body_per_chunk{};
};

/// Serves requests on `socket` until the client closes, a request asks to close, a body is
/// left unread, or the client sends nothing for `head_timeout` while a request is awaited.
/// Keeps `slot` up to date. Never throws.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         std::shared_ptr<const Router> router,
                                         boost::asio::thread_pool::executor_type blocking,
                                         std::shared_ptr<ConnectionSlot> slot,
                                         std::chrono::steady_clock::duration head_timeout);

/// A TLS connection whose handshake is done.
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

/// `run_session` over a TLS stream: each request carries the peer's address, and a connection
/// is closed when a request, its head or its body does not come within `times`. Never throws.
boost::asio::awaitable<void> run_tls_session(std::shared_ptr<TlsStream> stream,
                                             std::shared_ptr<const Router> router,
                                             boost::asio::thread_pool::executor_type blocking,
                                             std::shared_ptr<ConnectionSlot> slot,
                                             SessionTimes times);

} // namespace server
