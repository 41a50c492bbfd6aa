// GET "/health" through every layer of the local server with 64 concurrent keep-alive
// connections, against a bare static server (epoll, as many threads as the server's I/O threads,
// the same answer bytes from memory) under the same client in the same run: requests per second,
// latency percentiles and the ratio. A second reference does what a small static-file server does
// by default besides: it parses the request line and headers and writes an access-log line per
// request (one write each); its ratio is printed beside the first. And the answer read from a full
// state's slots and records against writing a constant answer of the same keys.
#include "bench/bench_size.hpp"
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
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unordered_map>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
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

/// What a reference server does besides answering.
enum class Reference {
    /// Nothing: no parsing beyond the blank line that ends a head, no log.
    bare,
    /// Splits the request line and each header line, checks the Host and Connection headers, and
    /// writes an access-log line to standard error per request, as a static-file server does by
    /// default.
    parsing_and_logging,
};

/// Whether `head` (a request head without its blank line) is well formed: a request line of
/// three parts ending in an HTTP/1.x version and a Host among the headers; `close` tells whether
/// it asked to close. `method` and `target` point into `head`.
bool parse_head(std::string_view head, std::string_view& method, std::string_view& target,
                bool& close) {
    auto line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const auto first = line.find(' ');
    const auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    method = line.substr(0, first);
    target = line.substr(first + 1, second - first - 1);
    if (!line.substr(second + 1).starts_with("HTTP/1.")) return false;
    bool host = false;
    close = false;
    while (line_end != std::string_view::npos) {
        head.remove_prefix(line_end + 2);
        line_end = head.find("\r\n");
        const std::string_view field = head.substr(0, line_end);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        std::string name(field.substr(0, colon));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = field.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        if (name == "host") host = !value.empty();
        if (name == "connection") close = value == "close";
    }
    return host;
}

/// The reference: answers every request head on a connection with the same fixed bytes, on
/// `workers` epoll threads sharing one listening socket, doing what `kind` says besides.
class StaticServer {
public:
    StaticServer(std::string answer, int workers, Reference kind = Reference::bare)
        : answer_(std::move(answer)), kind_(kind) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 1024);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int w = 0; w < workers; ++w)
            threads_.emplace_back([this] { work(); });
    }
    ~StaticServer() {
        stop_ = true;
        for (auto& t : threads_)
            t.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void work() {
        const int poll = ::epoll_create1(0);
        epoll_event listen_event{};
        listen_event.events = EPOLLIN | EPOLLEXCLUSIVE;
        listen_event.data.fd = listener_;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, listener_, &listen_event);
        std::unordered_map<int, std::string> pending;
        std::string out;
        std::string log_line;
        char buffer[16384];
        epoll_event events[64];
        while (!stop_) {
            const int n = ::epoll_wait(poll, events, 64, 50);
            for (int e = 0; e < n; ++e) {
                const int fd = events[e].data.fd;
                if (fd == listener_) {
                    for (int c; (c = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
                        int one = 1;
                        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                        epoll_event ev{};
                        ev.events = EPOLLIN;
                        ev.data.fd = c;
                        ::epoll_ctl(poll, EPOLL_CTL_ADD, c, &ev);
                        pending[c];
                    }
                    continue;
                }
                std::string& in = pending[fd];
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    if (got < 0 && errno == EAGAIN) continue;
                    ::close(fd);
                    pending.erase(fd);
                    continue;
                }
                in.append(buffer, static_cast<std::size_t>(got));
                out.clear();
                bool drop = false;
                bool asked_close = false;
                for (std::size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                    if (kind_ == Reference::parsing_and_logging) {
                        std::string_view method;
                        std::string_view target;
                        if (!parse_head(std::string_view(in).substr(0, end), method, target,
                                        asked_close)) {
                            drop = true;
                            break;
                        }
                        log_line.assign("127.0.0.1 - - \"").append(method).append(" ");
                        log_line.append(target).append(" HTTP/1.1\" 200 ");
                        log_line.append(std::to_string(answer_.size())).append("\n");
                        if (::write(STDERR_FILENO, log_line.data(), log_line.size()) < 0) {
                        }
                    }
                    in.erase(0, end + 4);
                    out += answer_;
                    if (asked_close) {
                        drop = true;
                        break;
                    }
                }
                for (std::size_t sent = 0; sent < out.size();) {
                    ssize_t w = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
                    if (w < 0 && errno != EAGAIN) break;
                    if (w > 0) sent += static_cast<std::size_t>(w);
                }
                if (drop) {
                    ::close(fd);
                    pending.erase(fd);
                }
            }
        }
        for (auto& [fd, in] : pending)
            ::close(fd);
        ::close(poll);
    }

    std::string answer_;
    Reference kind_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

/// One round of CONNECTIONS clients sending REQUESTS_PER_CONNECTION requests each.
struct Round {
    std::int64_t requests = 0;
    double seconds = 0;
    std::vector<double> latencies_us;
};

Round load(std::uint16_t port) {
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
    Round round;
    round.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& l : latencies) {
        round.requests += static_cast<std::int64_t>(l.size());
        round.latencies_us.insert(round.latencies_us.end(), l.begin(), l.end());
    }
    return round;
}

/// The whole answer (head and body) the server gives to one GET /health.
std::string one_answer(std::uint16_t port) {
    const bench_bed::LoopbackSocket socket = bench_bed::connect_loopback(port);
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    ::send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[16384];
    for (ssize_t n; (n = ::recv(socket.fd, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(socket.fd);
    // Kept alive, as the load's connections are.
    if (auto at = answer.find("Connection: close\r\n"); at != std::string::npos)
        answer.erase(at, 19);
    return answer;
}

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
    const server::ServeThreads threads{};
    http->start(std::make_shared<const server::Router>(
                    server::build_router(server::ServerState(std::move(options)))),
                threads);
    const std::uint16_t port = http->port();
    const std::string answer = one_answer(port);
    StaticServer reference(answer, static_cast<int>(threads.io));
    StaticServer logging_reference(answer, static_cast<int>(threads.io),
                                   Reference::parsing_and_logging);

    Round served;
    Round bare;
    Round logging;
    for (auto _ : state) {
        // Back to back, so that all meet the same machine load.
        Round a = load(port);
        Round b = load(reference.port());
        Round c = load(logging_reference.port());
        logging.requests += c.requests;
        logging.seconds += c.seconds;
        served.requests += a.requests;
        served.seconds += a.seconds;
        served.latencies_us.insert(served.latencies_us.end(), a.latencies_us.begin(),
                                   a.latencies_us.end());
        bare.requests += b.requests;
        bare.seconds += b.seconds;
    }
    http->stop();
    auto& all_latencies = served.latencies_us;
    std::sort(all_latencies.begin(), all_latencies.end());
    auto percentile = [&](double p) {
        if (all_latencies.empty()) return 0.0;
        return all_latencies[static_cast<std::size_t>(p * (all_latencies.size() - 1))];
    };
    const double rps = served.seconds > 0 ? static_cast<double>(served.requests) / served.seconds : 0;
    const double bare_rps = bare.seconds > 0 ? static_cast<double>(bare.requests) / bare.seconds : 0;
    state.counters["requests_per_s"] = rps;
    state.counters["bare_requests_per_s"] = bare_rps;
    state.counters["vs_bare"] = bare_rps > 0 ? rps / bare_rps : 0;
    const double logging_rps =
        logging.seconds > 0 ? static_cast<double>(logging.requests) / logging.seconds : 0;
    state.counters["parse_log_requests_per_s"] = logging_rps;
    state.counters["vs_parse_log"] = logging_rps > 0 ? rps / logging_rps : 0;
    state.counters["p50_us"] = percentile(0.50);
    state.counters["p90_us"] = percentile(0.90);
    state.counters["p99_us"] = percentile(0.99);
    state.counters["p999_us"] = percentile(0.999);
    state.counters["max_us"] = all_latencies.empty() ? 0 : all_latencies.back();
    state.counters["requests"] = static_cast<double>(served.requests);
}

BENCHMARK(BM_Health64Connections)->Iterations(bench_bed::runs(3))->Unit(benchmark::kMillisecond)->UseRealTime();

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
            benchmark::DoNotOptimize(server::health_body(bed.state()));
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

BENCHMARK(BM_HealthAnswerVsConstant)->Iterations(bench_bed::runs(3))->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
