// The loopback server's connections: the session loop over a plain TCP stream.
#include "desktop/server/session_loop.hpp"

namespace server {

asio::awaitable<void> run_session(tcp::socket socket, std::shared_ptr<const Router> router,
                                  asio::thread_pool::executor_type blocking,
                                  std::shared_ptr<ConnectionSlot> slot,
                                  std::chrono::steady_clock::duration head_timeout) {
    beast::tcp_stream stream(std::move(socket));
    co_await serve_requests(stream, router, blocking, slot, SessionTimes{.idle = head_timeout});
}

} // namespace server
