// 1,000 requests of one paired device over one TLS connection to the phone server, through the
// device guard, against the same requests to the same route mounted without the guard, in the
// same run; prints the ratio.
#include "bench/state_bed.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/tls_listener.hpp"
#include "desktop/server/request_log.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int REQUESTS = 1000;

/// One TLS keep-alive connection to 127.0.0.1 that posts a progress report and reads the answer.
class TlsClient {
public:
    explicit TlsClient(std::uint16_t port, const std::string& token) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        ok_ = SSL_connect(ssl_) == 1;
        const std::string body = R"({"phase":"photos","done":1,"total":2})";
        request_ = "POST /v1/mobile/sync/progress HTTP/1.1\r\nHost: wrenlo.local\r\n"
                   "Authorization: Bearer " +
                   token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    ~TlsClient() {
        if (ssl_) SSL_free(ssl_);
        ::close(fd_);
        SSL_CTX_free(ctx_);
    }

    /// One request; false when the answer is not a 204.
    bool post() {
        if (!ok_ || SSL_write(ssl_, request_.data(), static_cast<int>(request_.size())) <= 0)
            return false;
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = SSL_read(ssl_, buffer, sizeof buffer);
            if (n <= 0) return false;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return head.starts_with("HTTP/1.1 204");
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
    bool ok_ = false;
    std::string request_;
};

/// The progress route without the guard: the same handler and request log.
server::Router unguarded(server::ServerState state) {
    server::Router router;
    router.add("POST", "/v1/mobile/sync/progress", &server::mobile_presence::post_progress);
    router.layer(server::log_requests());
    router.attach(std::move(state));
    return router;
}

/// Seconds for `REQUESTS` posts over one connection; negative on a failed request.
double run(std::uint16_t port, const std::string& token) {
    TlsClient client(port, token);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REQUESTS; ++i)
        if (!client.post()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PhoneGuard1000Requests(benchmark::State& state) {
    // The request log writes two lines per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-phone-guard-bench")) {
        state.SkipWithError("no state");
        return;
    }
    auto& app = *bed.created->state.app();
    std::string token;
    {
        auto guard = app.db.writer.lock();
        auto client = server::mobile::create_client(guard.conn(), "Bench", std::nullopt, 1);
        if (!client) {
            state.SkipWithError("no device");
            return;
        }
        token = client->token;
    }
    auto identity = server::mobile_net::generate_identity();
    if (!identity) {
        state.SkipWithError("no identity");
        return;
    }
    auto config = server::mobile_net::tls_config(*identity);
    if (!config) {
        state.SkipWithError("no TLS configuration");
        return;
    }
    auto guarded = server::mobile_net::serve_tls(
        "127.0.0.1", 0, *config,
        std::make_shared<const server::Router>(server::mobile::router(bed.created->state)));
    auto bare = server::mobile_net::serve_tls(
        "127.0.0.1", 0, *config,
        std::make_shared<const server::Router>(unguarded(bed.created->state)));
    if (!guarded || !bare) {
        state.SkipWithError("cannot listen");
        return;
    }
    double guarded_s = 0, bare_s = 0;
    for (auto _ : state) {
        const double g = run((*guarded)->port(), token);
        const double b = run((*bare)->port(), token);
        if (g < 0 || b < 0) {
            state.SkipWithError("a request failed");
            return;
        }
        guarded_s += g;
        bare_s += b;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["guarded_us_per_request"] = guarded_s / rounds / REQUESTS * 1e6;
    state.counters["bare_us_per_request"] = bare_s / rounds / REQUESTS * 1e6;
    state.counters["ratio"] = guarded_s / bare_s;
    std::printf("phone guard: %.1f us/request guarded, %.1f us/request bare, ratio %.2f\n",
                guarded_s / rounds / REQUESTS * 1e6, bare_s / rounds / REQUESTS * 1e6,
                guarded_s / bare_s);
}

BENCHMARK(BM_PhoneGuard1000Requests)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
