// The loopback HTTP/1.1 server: binds 127.0.0.1, accepts connections and serves a router.
// Callers see no Beast or Asio type.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/router.hpp"

#include <chrono>
#include <cstdint>
#include <memory>

namespace server {

struct ServeThreads {
    /// Threads that run the sockets.
    unsigned io = 2;
    /// Threads that run the layers and handlers (blocking database and image work).
    unsigned blocking = 16;
    /// A loopback connection must send its request head within this time once a request is
    /// awaited (first or next): idle connections cannot pile up and hold the process's file
    /// descriptors. Tests shorten it.
    std::chrono::milliseconds head_timeout{5'000};
};

class HttpServer {
public:
    /// Binds a listener on 127.0.0.1:`port` (0 picks a free port). Fails with Errc::busy when
    /// the address is already in use, Errc::io with the system's text for any other failure.
    static Result<std::unique_ptr<HttpServer>> bind(std::uint16_t port);

    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// The port actually bound.
    std::uint16_t port() const;

    /// Starts serving `router` on its own threads and returns at once.
    void start(std::shared_ptr<const Router> router, ServeThreads threads = {});

    /// Blocks until serving ends; fails with Errc::io when it ended on an I/O failure.
    Result<void> wait();

    /// Ends serving and joins the threads (tests and benchmarks; the application never stops
    /// its server). Safe to call more than once.
    void stop();

private:
    struct Impl;
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace server
