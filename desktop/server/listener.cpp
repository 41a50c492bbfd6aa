// The loopback listener: bind, accept loop, I/O threads and the blocking pool for handlers.
#include "desktop/server/listener.hpp"

#include "desktop/server/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

/// Raises the soft limit of open files to the hard limit; returns the soft limit in force.
rlim_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur;
}

/// Open connections kept at once: a quarter of the open-file limit (the database, models,
/// photos and logs need the rest), at least 32 and at most 1,024; one peer address may hold
/// three quarters of them.
std::size_t connection_cap(rlim_t open_files) {
    const rlim_t quarter = open_files == RLIM_INFINITY ? 1024 : open_files / 4;
    return static_cast<std::size_t>(std::clamp<rlim_t>(quarter, 32, 1024));
}

struct Tracked {
    std::shared_ptr<ConnectionSlot> slot;
    asio::any_io_executor strand;
    asio::ip::address peer;
};

/// Closes a connection that is waiting for a request, on its own strand.
void evict(const Tracked& victim) {
    asio::post(victim.strand, [slot = victim.slot] {
        if (!slot->alive || !slot->idle.load() || !slot->socket) return;
        boost::system::error_code ignored;
        slot->socket->close(ignored);
    });
}

} // namespace

struct HttpServer::Impl {
    /// One context per I/O thread, run by that thread alone: a connection's steps never hop
    /// threads (nor wake another thread), as in a plain epoll server. The first also runs the
    /// acceptor; accepted connections are dealt to the contexts in turn.
    std::vector<std::unique_ptr<asio::io_context>> contexts = first_context();
    asio::io_context& io = *contexts.front();
    tcp::acceptor acceptor{io};
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::size_t next_context = 0;
    std::unique_ptr<asio::thread_pool> blocking;
    std::vector<std::thread> threads;
    std::shared_ptr<const Router> router;
    std::chrono::milliseconds head_timeout{5'000};
    std::mutex lock;
    std::condition_variable ended_cv;
    bool ended = false;
    std::optional<Error> failure;
    std::size_t cap = 256;

    static std::vector<std::unique_ptr<asio::io_context>> first_context() {
        std::vector<std::unique_ptr<asio::io_context>> out;
        out.push_back(std::make_unique<asio::io_context>(1));
        return out;
    }
    /// Open connections (accept loop only).
    std::list<Tracked> open;

    void finish(std::optional<Error> error) {
        std::lock_guard guard(lock);
        if (ended) return;
        ended = true;
        failure = std::move(error);
        ended_cv.notify_all();
    }

    /// Forgets the connections that ended (the list holds the last reference to their slot).
    void forget_ended() {
        std::erase_if(open, [](const Tracked& t) { return t.slot.use_count() == 1; });
    }

    /// Closes the idle connection waiting longest (of `peer` when given); false when none is.
    bool evict_oldest_idle(std::optional<asio::ip::address> peer) {
        auto oldest = open.end();
        for (auto it = open.begin(); it != open.end(); ++it)
            if (it->slot->idle.load() && (!peer || it->peer == *peer) &&
                (oldest == open.end() ||
                 it->slot->idle_since.load() < oldest->slot->idle_since.load()))
                oldest = it;
        if (oldest == open.end()) return false;
        evict(*oldest);
        open.erase(oldest);
        return true;
    }

    /// Makes room for a connection from `peer`: under the caps nothing happens; at a cap the
    /// idle connection waiting longest (of that peer when its own cap is reached) is closed.
    /// False when no connection could be closed.
    bool make_room(const asio::ip::address& peer) {
        forget_ended();
        const std::size_t per_peer = cap * 3 / 4;
        const auto from_peer = static_cast<std::size_t>(std::count_if(
            open.begin(), open.end(), [&](const Tracked& t) { return t.peer == peer; }));
        if (from_peer >= per_peer) return evict_oldest_idle(peer);
        if (open.size() >= cap) return evict_oldest_idle(std::nullopt);
        return true;
    }

    asio::awaitable<void> accept_loop() {
        asio::steady_timer pause(io);
        for (;;) {
            asio::io_context& home = *contexts[next_context++ % contexts.size()];
            auto [ec, socket] = co_await acceptor.async_accept(home.get_executor(),
                                                               asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted) break;
            if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) {
                finish(Error{Errc::io, ec.message()});
                co_return;
            }
            if (ec) {
                // Out of descriptors: an idle connection makes room. A connection reset before
                // it was taken: go on after a short pause.
                bool freed = false;
                if (ec == asio::error::no_descriptors) {
                    forget_ended();
                    freed = evict_oldest_idle(std::nullopt);
                }
                pause.expires_after(std::chrono::milliseconds(freed ? 5 : 100));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            boost::system::error_code ignored;
            const auto peer = socket.remote_endpoint(ignored).address();
            if (!make_room(peer)) {
                // Every connection is busy with a request: this one is turned away.
                socket.close(ignored);
                continue;
            }
            socket.set_option(tcp::no_delay(true), ignored);
            auto executor = socket.get_executor();
            auto slot = std::make_shared<ConnectionSlot>();
            slot->idle_since.store(std::chrono::steady_clock::now().time_since_epoch().count());
            open.push_back(Tracked{slot, executor, peer});
            asio::co_spawn(
                executor,
                run_session(std::move(socket), router, blocking->executor(), slot, head_timeout),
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
    impl->cap = connection_cap(raise_open_file_limit());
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
    impl_->head_timeout = threads.head_timeout;
    impl_->blocking = std::make_unique<asio::thread_pool>(std::max(1u, threads.blocking));
    const unsigned io_threads = std::max(1u, threads.io);
    while (impl_->contexts.size() < io_threads)
        impl_->contexts.push_back(std::make_unique<asio::io_context>(1));
    for (auto& context : impl_->contexts)
        impl_->keep_running.push_back(asio::make_work_guard(*context));
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    for (auto& context : impl_->contexts)
        impl_->threads.emplace_back([context = context.get()] { context->run(); });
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
    impl_->keep_running.clear();
    for (auto& context : impl_->contexts)
        context->stop();
    for (auto& thread : impl_->threads)
        if (thread.joinable()) thread.join();
    impl_->threads.clear();
    if (impl_->blocking) {
        impl_->blocking->stop();
        impl_->blocking->join();
    }
}

} // namespace server
