// 1,000 requests of one paired device over one TLS connection to the phone server, through the
// device guard, against the same requests to the same route mounted without the guard, in the
// same run; prints the ratio.
#include "bench/bench_size.hpp"
#include "bench/phone_link_bed.hpp"
#include "bench/state_bed.hpp"
#include "desktop/mobile/mobile_net.hpp"
#include "desktop/mobile/mobile_presence.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/tls_listener.hpp"
#include "desktop/server/request_log.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int REQUESTS = 1000;

/// The progress report every request of the bench posts.
std::string progress_request(const std::string& token) {
    const std::string body = R"({"phase":"photos","done":1,"total":2})";
    return "POST /v1/mobile/sync/progress HTTP/1.1\r\nHost: wrenlo.local\r\n"
           "Authorization: Bearer " +
           token + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

/// The progress route without the guard: the same handler and request log.
server::Router unguarded(server::ServerState state) {
    server::Router router;
    router.add("POST", "/v1/mobile/sync/progress", &server::post_progress);
    router.layer(server::log_requests());
    router.attach(std::move(state));
    return router;
}

/// Seconds for `REQUESTS` posts over one connection; negative on a failed request.
double run(std::uint16_t port, const std::string& token) {
    bench_bed::TlsConnection client(port);
    const std::string request = progress_request(token);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REQUESTS; ++i)
        if (client.exchange(request).status != 204) return -1;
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
    const auto token = bench_bed::paired_token(*bed.created->state.app());
    const auto config = bench_bed::link_tls_config();
    if (!token || !config) {
        state.SkipWithError("no device or no TLS configuration");
        return;
    }
    auto guarded = server::serve_tls(
        "127.0.0.1", 0, config,
        std::make_shared<const server::Router>(server::mobile_router(bed.created->state)));
    auto bare = server::serve_tls(
        "127.0.0.1", 0, config,
        std::make_shared<const server::Router>(unguarded(bed.created->state)));
    if (!guarded || !bare) {
        state.SkipWithError("cannot listen");
        return;
    }
    double guarded_s = 0, bare_s = 0;
    for (auto _ : state) {
        const double g = run((*guarded)->port(), *token);
        const double b = run((*bare)->port(), *token);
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

BENCHMARK(BM_PhoneGuard1000Requests)->Iterations(bench_bed::runs(3))->Unit(benchmark::kMillisecond);

} // namespace
