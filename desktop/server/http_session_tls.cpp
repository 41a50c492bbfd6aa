// The phone server's connections: the session loop over a TLS stream. Its closes and streamed
// answers are compiled in http_session_tls_parts.cpp.
#include "desktop/server/session_loop.hpp"

namespace server {

extern template asio::awaitable<void> lingering_close(TlsStream&);
extern template asio::awaitable<void> refuse_malformed(TlsStream&, unsigned);
extern template asio::awaitable<void> serve_stream(TlsStream&, unsigned, Response&,
                                                   asio::thread_pool::executor_type);

asio::awaitable<void> run_tls_session(std::shared_ptr<TlsStream> stream,
                                      std::shared_ptr<const Router> router,
                                      asio::thread_pool::executor_type blocking,
                                      std::shared_ptr<ConnectionSlot> slot,
                                      SessionTimes times) {
    co_await serve_requests(*stream, router, blocking, slot, times);
}

} // namespace server
