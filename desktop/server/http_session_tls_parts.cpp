// The TLS session's closes and streamed answers, compiled apart from its request
// loop (http_session_tls.cpp) so that neither file is slow to build.
#include "desktop/server/session_loop.hpp"

namespace server {

template asio::awaitable<void> lingering_close(TlsStream&);
template asio::awaitable<void> refuse_malformed(TlsStream&, unsigned);
template asio::awaitable<void> serve_stream(TlsStream&, unsigned, Response&,
                                                   asio::thread_pool::executor_type);

} // namespace server
