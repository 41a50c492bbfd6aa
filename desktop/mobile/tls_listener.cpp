// The phone server's TLS configuration and listener: accept loop with its connection caps,
// handshakes under a deadline, and the frame's HTTP sessions over the TLS streams.
#include "desktop/mobile/tls_listener.hpp"

#include "desktop/server/http_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

class TlsConfig {
public:
    ssl::context context{ssl::context::tls_server};
};

namespace {

constexpr unsigned char HTTP11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};

/// Picks "http/1.1" when the client offers it; without it the handshake goes on without ALPN.
int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in,
                  unsigned int inlen, void*) {
    unsigned char* selected = nullptr;
    if (SSL_select_next_proto(&selected, outlen, HTTP11, sizeof HTTP11, in, inlen) !=
        OPENSSL_NPN_NEGOTIATED)
        return SSL_TLSEXT_ERR_NOACK;
    *out = selected;
    return SSL_TLSEXT_ERR_OK;
}

std::string library_error(const boost::system::error_code& ec) {
    return ec.message();
}

} // namespace

Result<std::shared_ptr<const TlsConfig>> tls_config(const TlsIdentity& identity) {
    auto config = std::make_shared<TlsConfig>();
    boost::system::error_code ec;
    config->context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                    ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                    ssl::context::no_tlsv1_1,
                                ec);
    SSL_CTX* native = config->context.native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION);
    SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
    if (!ec)
        config->context.use_certificate(asio::buffer(identity.cert_der), ssl::context::asn1, ec);
    if (ec) return fail(Errc::invalid_argument, "certificate refused: " + library_error(ec));
    config->context.use_private_key(asio::buffer(identity.key_der), ssl::context::asn1, ec);
    if (ec) return fail(Errc::invalid_argument, "private key refused: " + library_error(ec));
    if (SSL_CTX_check_private_key(native) != 1)
        return fail(Errc::invalid_argument, "the certificate does not belong to the key");
    SSL_CTX_set_alpn_select_cb(native, &select_http11, nullptr);
    return std::shared_ptr<const TlsConfig>(std::move(config));
}

class TlsListener {
public:
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::unique_ptr<asio::thread_pool> blocking;
    std::thread io_thread;
    std::shared_ptr<const TlsConfig> config;
    std::shared_ptr<const Router> router;
    ListenerLimits limits;
    std::atomic<bool> stopping{false};

    std::mutex lock;
    /// Open connections, oldest first, with their slot (null while the handshake runs).
    struct Open {
        std::shared_ptr<ConnectionSlot> slot;
        asio::any_io_executor strand;
        std::shared_ptr<TlsStream> stream;
        asio::ip::address peer;
        /// Counted in `handshaking` until its handshake ends or it is closed to make room.
        bool handshaking = false;
    };
    std::list<std::shared_ptr<Open>> open;
    std::map<asio::ip::address, std::size_t> handshaking;

    ~TlsListener() { shutdown(); }

    /// Admits a new connection under the caps. When they are reached, the oldest connection
    /// that serves no request (only one in its handshake, of the same peer, for the per-peer
    /// cap) is closed to make room, so that silent or trickling connections cannot keep a phone
    /// out; false when none can be.
    bool admit(const std::shared_ptr<Open>& entry) {
        std::lock_guard guard(lock);
        const auto mine = handshaking.find(entry->peer);
        if (mine != handshaking.end() && mine->second >= limits.handshakes_per_peer &&
            !close_oldest_handshake(&entry->peer))
            return false;
        if (open.size() >= limits.max_connections && !close_oldest_unserving()) return false;
        ++handshaking[entry->peer];
        entry->handshaking = true;
        open.push_back(entry);
        return true;
    }

    /// Closes the oldest connection in its handshake (from `peer` when given), counting it gone
    /// at once; false when there is none. The caller holds `lock`.
    bool close_oldest_handshake(const asio::ip::address* peer) {
        auto oldest = std::find_if(open.begin(), open.end(), [&](const auto& entry) {
            return entry->handshaking && (!peer || entry->peer == *peer);
        });
        if (oldest == open.end()) return false;
        auto entry = *oldest;
        open.erase(oldest);
        count_handshake_over(*entry);
        asio::post(entry->strand, [stream = entry->stream] {
            boost::system::error_code ignored;
            boost::beast::get_lowest_layer(*stream).socket().close(ignored);
        });
        return true;
    }

    /// Closes the oldest connection in its handshake or waiting for a request (a head not yet
    /// whole counts as waiting), counting it gone at once; false when every one serves a
    /// request. The caller holds `lock`.
    bool close_oldest_unserving() {
        auto oldest = std::find_if(open.begin(), open.end(), [](const auto& entry) {
            return entry->handshaking || (entry->slot && entry->slot->idle.load());
        });
        if (oldest == open.end()) return false;
        if ((*oldest)->handshaking) return close_oldest_handshake(nullptr);
        auto entry = *oldest;
        open.erase(oldest);
        close_if_idle(*entry);
        return true;
    }

    /// Closes a served connection on its strand unless a request began meanwhile, which is
    /// served to its end.
    static void close_if_idle(const Open& entry) {
        asio::post(entry.strand, [slot = entry.slot] {
            if (!slot->alive || !slot->idle.load() || !slot->socket) return;
            boost::system::error_code ignored;
            slot->socket->close(ignored);
        });
    }

    /// The caller holds `lock`.
    void count_handshake_over(Open& entry) {
        if (!entry.handshaking) return;
        entry.handshaking = false;
        auto it = handshaking.find(entry.peer);
        if (it != handshaking.end() && --it->second == 0) handshaking.erase(it);
    }

    void handshake_over(Open& entry) {
        std::lock_guard guard(lock);
        count_handshake_over(entry);
    }

    void forget(const std::shared_ptr<Open>& entry) {
        std::lock_guard guard(lock);
        open.remove(entry);
    }

    asio::awaitable<void> connection(std::shared_ptr<TlsStream> stream,
                                     std::shared_ptr<Open> entry) {
        auto& lowest = boost::beast::get_lowest_layer(*stream);
        lowest.expires_after(limits.handshake_timeout);
        auto [ec] = co_await stream->async_handshake(ssl::stream_base::server,
                                                     asio::as_tuple(asio::use_awaitable));
        handshake_over(*entry);
        if (!ec && !stopping.load()) {
            lowest.expires_never();
            auto slot = std::make_shared<ConnectionSlot>();
            slot->idle_since.store(std::chrono::steady_clock::now().time_since_epoch().count());
            {
                std::lock_guard guard(lock);
                entry->slot = slot;
            }
            co_await run_tls_session(stream, router, blocking->executor(), slot,
                                     SessionTimes{.idle = limits.idle_timeout,
                                                  .head = limits.head_timeout,
                                                  .body_base = limits.body_timeout,
                                                  .body_per_chunk = limits.body_timeout_per_64k});
        }
        boost::system::error_code ignored;
        lowest.socket().close(ignored);
        forget(entry);
    }

    asio::awaitable<void> accept_loop() {
        asio::steady_timer pause(io);
        for (;;) {
            auto strand = asio::make_strand(io);
            auto [ec, socket] =
                co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
            if (ec == asio::error::operation_aborted || stopping.load()) break;
            if (ec) {
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
                continue;
            }
            boost::system::error_code peer_ec;
            const auto peer = socket.remote_endpoint(peer_ec).address();
            if (peer_ec) continue;
            auto entry = std::make_shared<Open>();
            entry->strand = socket.get_executor();
            entry->peer = peer;
            if (!admit(entry)) {
                boost::system::error_code ignored;
                socket.close(ignored);
                continue;
            }
            boost::system::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            auto stream = std::make_shared<TlsStream>(std::move(socket),
                                                      const_cast<ssl::context&>(config->context));
            {
                std::lock_guard guard(lock);
                entry->stream = stream;
            }
            asio::co_spawn(entry->strand, connection(stream, entry), asio::detached);
        }
    }

    /// Closes every connection that waits for a request; true when none is open any more.
    bool close_idle() {
        std::lock_guard guard(lock);
        for (const auto& entry : open) {
            if (entry->slot) close_if_idle(*entry);
        }
        return open.empty();
    }

    /// Stops accepting at once (the port is free on return), then lets the connections finish
    /// the request they serve in the background.
    void stop(const std::shared_ptr<TlsListener>& self) {
        if (stopping.exchange(true)) return;
        std::promise<void> closed;
        asio::post(io, [&] {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
        std::thread([self] {
            // Handshakes end by their deadline; served connections after their request.
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(3);
            while (!self->close_idle() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            self->shutdown();
        }).detach();
    }

    void shutdown() {
        io.stop();
        if (io_thread.joinable() && io_thread.get_id() != std::this_thread::get_id())
            io_thread.join();
        if (blocking) {
            blocking->stop();
            blocking->join();
        }
    }
};

Running::Running(std::shared_ptr<TlsListener> listener, std::uint16_t port)
    : listener_(std::move(listener)), port_(port) {}

Running::~Running() {
    if (listener_) listener_->stop(listener_);
}

Result<std::unique_ptr<Running>> serve_tls(std::string_view address, std::uint16_t port,
                                           std::shared_ptr<const TlsConfig> config,
                                           std::shared_ptr<const Router> router,
                                           ListenerLimits limits) {
    auto impl = std::make_shared<TlsListener>();
    boost::system::error_code ec;
    const auto ip = asio::ip::make_address(std::string(address), ec);
    if (ec) return fail(Errc::invalid_argument, "bad listen address: " + ec.message());
    tcp::endpoint endpoint(ip, port);
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec == asio::error::address_in_use ? Errc::busy : Errc::io, ec.message());
    const std::uint16_t bound = impl->acceptor.local_endpoint(ec).port();
    impl->config = std::move(config);
    impl->router = std::move(router);
    impl->limits = limits;
    impl->blocking = std::make_unique<asio::thread_pool>(std::max(1u, limits.blocking_threads));
    TlsListener* raw = impl.get();
    asio::co_spawn(raw->io, raw->accept_loop(), asio::detached);
    raw->io_thread = std::thread([raw] {
        auto work = asio::make_work_guard(raw->io);
        raw->io.run();
    });
    return std::make_unique<Running>(std::move(impl), bound);
}

} // namespace server
