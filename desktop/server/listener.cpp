// The loopback listener: bind, accept loop, I/O threads and the blocking pool for handlers.
#include "desktop/server/listener.hpp"

#include "desktop/server/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct HttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::thread_pool> blocking;
    std::vector<std::thread> threads;
    std::shared_ptr<const Router> router;
    std::mutex lock;
    std::condition_variable ended_cv;
    bool ended = false;
    std::optional<Error> failure;

    void finish(std::optional<Error> error) {
        std::lock_guard guard(lock);
        if (ended) return;
        ended = true;
        failure = std::move(error);
        ended_cv.notify_all();
    }

    asio::awaitable<void> accept_loop() {
        asio::steady_timer pause(io);
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io),
                                                               asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted) break;
            if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) {
                finish(Error{Errc::io, ec.message()});
                co_return;
            }
            if (ec) {
                // Out of descriptors or a connection reset before it was taken: wait and go on.
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto executor = socket.get_executor();
            asio::co_spawn(executor, run_session(std::move(socket), router, blocking->executor()),
                           asio::detached);
        }
        finish(std::nullopt);
    }
};

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
    stop();
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(std::uint16_t port) {
    auto impl = std::make_unique<Impl>();
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        Errc code = ec == asio::error::address_in_use ? Errc::busy : Errc::io;
        return fail(code, ec.message());
    }
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const {
    boost::system::error_code ec;
    auto endpoint = impl_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::start(std::shared_ptr<const Router> router, ServeThreads threads) {
    impl_->router = std::move(router);
    impl_->blocking = std::make_unique<asio::thread_pool>(std::max(1u, threads.blocking));
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    for (unsigned i = 0; i < std::max(1u, threads.io); ++i)
        impl_->threads.emplace_back([this] { impl_->io.run(); });
}

Result<void> HttpServer::wait() {
    std::unique_lock guard(impl_->lock);
    impl_->ended_cv.wait(guard, [this] { return impl_->ended; });
    if (impl_->failure) return std::unexpected(*impl_->failure);
    return {};
}

void HttpServer::stop() {
    if (!impl_) return;
    asio::post(impl_->io, [this] {
        boost::system::error_code ignored;
        impl_->acceptor.close(ignored);
    });
    impl_->finish(std::nullopt);
    impl_->io.stop();
    for (auto& thread : impl_->threads)
        if (thread.joinable()) thread.join();
    impl_->threads.clear();
    if (impl_->blocking) {
        impl_->blocking->stop();
        impl_->blocking->join();
    }
}

} // namespace server
