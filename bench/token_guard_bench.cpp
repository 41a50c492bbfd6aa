// The bearer-token layer's cost: an inline "/health"-like route through the router with and
// without the token check, the token presented on every request; time per request and ratio.
#include "bench/bench_size.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/router.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

constexpr int REQUESTS = 200'000;

Result<server::Response> status_route(server::ServerState&, const server::Request&) {
    return server::Response::json(200, R"({"status":"ok"})");
}

server::Router router_with(bool guarded, const std::string& token) {
    server::Router router;
    router.add("GET", "/status", &status_route);
    router.set_options("/status", server::RouteOptions{.runs_inline = true});
    if (guarded) router.layer(server::guard(token));
    return router;
}

/// Nanoseconds per request of REQUESTS requests through `router`.
double ns_per_request(const server::Router& router, const std::string& token) {
    server::Request request;
    request.method = "GET";
    request.target = request.path = "/status";
    request.headers = {{"host", "127.0.0.1:3947"}, {"authorization", "Bearer " + token}};
    std::size_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < REQUESTS; ++i) {
        server::Response answer = router.handle(request);
        bytes += answer.body.size();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    benchmark::DoNotOptimize(bytes);
    return std::chrono::duration<double, std::nano>(elapsed).count() / REQUESTS;
}

void BM_TokenGuardVsBare(benchmark::State& state) {
    const std::string token = server::generate();
    const server::Router bare = router_with(false, token);
    const server::Router guarded = router_with(true, token);
    double bare_ns = 0, guarded_ns = 0;
    for (auto _ : state) {
        bare_ns = ns_per_request(bare, token);
        guarded_ns = ns_per_request(guarded, token);
    }
    state.counters["bare_ns"] = bare_ns;
    state.counters["guarded_ns"] = guarded_ns;
    state.counters["ratio"] = bare_ns > 0 ? guarded_ns / bare_ns : 0;
}

BENCHMARK(BM_TokenGuardVsBare)->Iterations(bench_bed::runs(3))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
