// A route through the real loopback server against its core steps alone, one after the other in
// each iteration of a benchmark, reporting both medians and their ratio.
#pragma once

#include "bench/state_bed.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench_bed {

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// One request of a route through the server.
struct RouteCall {
    std::string method;
    std::string target;
    std::string body;
};

// `call` through the server of the bed that `start` sets up against `bare` (the route's core
// steps alone, taking the locks the route takes), one after the other in each iteration; the
// medians are reported as "route_median_ms" and "<bare_name>_median_ms", their ratio as
// "route_over_<bare_name>".
template <class Start, class Bare>
void route_against_bare(benchmark::State& state, Start start, const RouteCall& call,
                        const std::string& bare_name, Bare bare) {
    using Clock = std::chrono::steady_clock;
    StateBed bed;
    if (!start(bed)) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer " + bed.token}};
    if (!call.body.empty()) headers.emplace_back("Content-Type", "application/json");
    std::optional<test_http::Connection> client;
    client.emplace(bed.port);
    server::AppState& app = *bed.created->state.app();
    // The server closes a connection that waits 5 s for its next request; bare steps that take
    // that long leave the next request a fresh connection, opened outside the timing.
    constexpr auto idle_limit = std::chrono::seconds(4);
    auto last_answer = Clock::now();

    std::vector<double> route_ms, bare_ms;
    for (auto _ : state) {
        if (Clock::now() - last_answer > idle_limit) client.emplace(bed.port);
        auto started = Clock::now();
        test_http::Answer answer = client->request(call.method, call.target, headers, call.body);
        last_answer = Clock::now();
        route_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!answer.ok || answer.status != 200) {
            state.SkipWithError("the route failed");
            return;
        }

        started = Clock::now();
        if (!bare(app)) {
            state.SkipWithError("the bare steps failed");
            return;
        }
        bare_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["route_median_ms"] = median(route_ms);
    state.counters[bare_name + "_median_ms"] = median(bare_ms);
    state.counters["route_over_" + bare_name] =
        median(bare_ms) > 0 ? median(route_ms) / median(bare_ms) : 0;
}

} // namespace bench_bed
