// What the phone-link benches share: a paired device's token, the link's TLS configuration, and
// one keep-alive TLS connection to 127.0.0.1 that sends a whole request and reads its answer.
#pragma once

#include "bench/loopback_client.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/server/app_state.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <optional>
#include <string>

namespace bench_bed {

/// The token of a new device "Bench"; nothing when it cannot be stored.
inline std::optional<std::string> paired_token(server::AppState& app) {
    auto guard = app.db.writer.lock();
    auto client = server::create_client(guard.conn(), "Bench", std::nullopt, 1);
    if (!client) return std::nullopt;
    // Known to the device guard as a pairing makes it known.
    app.mobile->remember_token(server::token_hash(client->token), client->id);
    return client->token;
}

/// A TLS configuration over a new identity; nothing when either cannot be made.
inline std::shared_ptr<const server::TlsConfig> link_tls_config() {
    auto identity = server::generate_identity();
    if (!identity) return nullptr;
    auto config = server::tls_config(*identity);
    return config ? *config : nullptr;
}

class TlsConnection {
public:
    struct Answer {
        int status = 0; ///< 0 on a transport failure
        std::string body;
    };

    explicit TlsConnection(std::uint16_t port) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        const LoopbackSocket socket = connect_loopback(port);
        fd_ = socket.fd;
        if (!socket.connected) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        ok_ = SSL_connect(ssl_) == 1;
    }
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;
    ~TlsConnection() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }

    /// Sends `request` (head and body, as written) and reads the answer by its content length.
    Answer exchange(const std::string& request) {
        if (!ok_) return {};
        for (std::size_t sent = 0; sent < request.size();) {
            const int n = SSL_write(ssl_, request.data() + sent,
                                    int(std::min<std::size_t>(request.size() - sent, 1 << 20)));
            if (n <= 0) return {};
            sent += std::size_t(n);
        }
        std::string data;
        std::size_t head_end = std::string::npos;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos)
            if (!read_more(data)) return {};
        std::string head = data.substr(0, head_end);
        std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
        if (!head.starts_with("http/1.1 ") || head.size() < 12) return {};
        Answer answer{std::atoi(head.c_str() + 9), {}};
        const auto at = head.find("content-length:");
        const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 15));
        while (data.size() < head_end + 4 + length)
            if (!read_more(data)) return {};
        answer.body = data.substr(head_end + 4, length);
        return answer;
    }

private:
    bool read_more(std::string& data) {
        char buffer[16384];
        const int n = SSL_read(ssl_, buffer, sizeof buffer);
        if (n <= 0) return false;
        data.append(buffer, std::size_t(n));
        return true;
    }

    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool ok_ = false;
};

} // namespace bench_bed
