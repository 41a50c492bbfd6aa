// GET "/health" through every layer of the local server with 64 concurrent keep-alive
// connections: requests per second and latency percentiles; and the answer built from a full
// state's slots and records against writing a constant answer of the same keys, in the same run.
#include "bench/loopback_client.hpp"
#include "bench/state_bed.hpp"
#include "desktop/server/health.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/server/server_state.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int CONNECTIONS = 64;
constexpr int REQUESTS_PER_CONNECTION = 500;

/// One keep-alive connection that sends GET /health and reads the answer whole.
class Client {
public:
    explicit Client(std::uint16_t port) {
        const bench_bed::LoopbackSocket socket = bench_bed::connect_loopback(port);
        fd_ = socket.fd;
        ok_ = socket.connected;
        request_ = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nAccept-Encoding: gzip, br\r\n\r\n";
    }
    ~Client() { ::close(fd_); }

    bool get() {
        if (!ok_ || ::send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) < 0) return false;
        for (;;) {
            auto end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto cl = pending_.find("content-length: ");
                if (cl == std::string::npos) cl = pending_.find("Content-Length: ");
                std::size_t length =
                    cl < end ? std::strtoul(pending_.c_str() + cl + 16, nullptr, 10) : 0;
                if (pending_.size() >= end + 4 + length) {
                    pending_.erase(0, end + 4 + length);
                    return true;
                }
            }
            char buffer[16384];
            ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return false;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::string request_;
    std::string pending_;
};

void BM_Health64Connections(benchmark::State& state) {
    // The request log writes two lines per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    auto home = std::filesystem::temp_directory_path() / "wrenlo-health-bench";
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    server::ServerOptions options;
    options.app_support_dir = home / "support";
    auto bound = server::HttpServer::bind(0);
    if (!bound) {
        state.SkipWithError("cannot bind");
        return;
    }
    auto& http = *bound;
    http->start(std::make_shared<const server::Router>(
                    server::build_router(server::ServerState(std::move(options)))),
                server::ServeThreads{});
    const std::uint16_t port = http->port();

    std::vector<double> all_latencies;
    std::int64_t total = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::vector<std::vector<double>> latencies(CONNECTIONS);
        std::vector<std::thread> threads;
        auto start = std::chrono::steady_clock::now();
        for (int c = 0; c < CONNECTIONS; ++c)
            threads.emplace_back([&, c] {
                Client client(port);
                latencies[c].reserve(REQUESTS_PER_CONNECTION);
                for (int i = 0; i < REQUESTS_PER_CONNECTION; ++i) {
                    auto t0 = std::chrono::steady_clock::now();
                    if (!client.get()) return;
                    latencies[c].push_back(std::chrono::duration<double, std::micro>(
                                               std::chrono::steady_clock::now() - t0)
                                               .count());
                }
            });
        for (auto& t : threads)
            t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (auto& l : latencies) {
            total += static_cast<std::int64_t>(l.size());
            all_latencies.insert(all_latencies.end(), l.begin(), l.end());
        }
    }
    http->stop();
    std::sort(all_latencies.begin(), all_latencies.end());
    auto percentile = [&](double p) {
        if (all_latencies.empty()) return 0.0;
        return all_latencies[static_cast<std::size_t>(p * (all_latencies.size() - 1))];
    };
    state.counters["requests_per_s"] = seconds > 0 ? static_cast<double>(total) / seconds : 0;
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p90_us"] = percentile(0.90);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["p999_us"] = percentile(0.999);
    state.counters["max_us"] = all_latencies.empty() ? 0 : all_latencies.back();
    state.counters["requests"] = static_cast<double>(total);
}

BENCHMARK(BM_Health64Connections)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HealthAnswerVsConstant(benchmark::State& state) {
    constexpr int ANSWERS = 20'000;
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-health-answer-bench")) {
        state.SkipWithError("cannot open the store");
        return;
    }
    // The reference: the same 29 keys, fixed.
    const nlohmann::json constant = server::handle_health(bed.state());
    double real_us = 0;
    double constant_us = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ANSWERS; ++i)
            benchmark::DoNotOptimize(server::handle_health(bed.state()).dump());
        auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < ANSWERS; ++i)
            benchmark::DoNotOptimize(constant.dump());
        auto t2 = std::chrono::steady_clock::now();
        real_us += std::chrono::duration<double, std::micro>(t1 - t0).count() / ANSWERS;
        constant_us += std::chrono::duration<double, std::micro>(t2 - t1).count() / ANSWERS;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["answer_us"] = real_us / runs;
    state.counters["constant_us"] = constant_us / runs;
    state.counters["answer_vs_constant"] = constant_us > 0 ? real_us / constant_us : 0;
}

BENCHMARK(BM_HealthAnswerVsConstant)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
