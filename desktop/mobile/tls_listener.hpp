// The phone server's TLS listener: one accept loop, one handshake per connection under a
// deadline, and the HTTP sessions of the local frame over the TLS streams, on threads of its
// own. Callers see no Asio type.
#pragma once

#include "core/common/result.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/server/router.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace server {

struct ListenerLimits {
    /// Connections open at once (handshaking or served). A newcomer beyond it takes the place
    /// of the oldest connection that serves no request (in its handshake, or waiting for a
    /// request or the rest of its head); it is closed when there is none.
    std::size_t max_connections = 64;
    /// Handshakes in progress from one peer address; a newcomer beyond it takes the place of
    /// the address's oldest handshake.
    std::size_t handshakes_per_peer = 8;
    /// A connection that has not finished its handshake by then is closed: a phone on the LAN
    /// needs a fraction of it, a silent connection holds a place no longer.
    std::chrono::milliseconds handshake_timeout{2'000};
    /// A served connection waiting longer than this for its next request is closed.
    std::chrono::milliseconds idle_timeout{60'000};
    /// A request head must be whole this long after its first byte, as on the loopback server.
    std::chrono::milliseconds head_timeout{6'000};
    /// A request body must be whole within `body_timeout` plus `body_timeout_per_64k` for each
    /// 64 KiB it declares: a body sent a byte at a time cannot hold a place.
    std::chrono::milliseconds body_timeout{10'000};
    std::chrono::milliseconds body_timeout_per_64k{1'000};
    /// Threads that run the layers and handlers.
    unsigned blocking_threads = 4;
};

/// Binds `address`:`port` (0 picks a free port) and serves `router` over TLS with `config`
/// until the handle is dropped. Fails with Errc::busy ("Address already in use") when the port
/// is taken, Errc::io with the system's text for any other failure.
Result<std::unique_ptr<Running>> serve_tls(std::string_view address, std::uint16_t port,
                                           std::shared_ptr<const TlsConfig> config,
                                           std::shared_ptr<const Router> router,
                                           ListenerLimits limits = {});

} // namespace server
