// One HTTP/1.1 connection of the loopback server: reads requests with their bodies under the
// route's limit, runs the router on the blocking pool and writes the answers. Internal to the
// listener; only listener.cpp and http_session.cpp include this header.
#pragma once

#include "desktop/server/router.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace server {

/// Serves requests on `socket` until the client closes, a request asks to close, or a body is
/// left unread. Never throws.
boost::asio::awaitable<void> run_session(boost::asio::ip::tcp::socket socket,
                                         std::shared_ptr<const Router> router,
                                         boost::asio::thread_pool::executor_type blocking);

} // namespace server
