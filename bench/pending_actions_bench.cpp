// The plug-in's work channel under load: 10,000 write_keywords pushed while a plug-in polls with
// ack=1 over one keep-alive connection and acknowledges every answer. Two loads: a flood (all
// pushed at once) and a steady 1,000 actions per second. Reports actions per second and the
// push-to-delivery p99 (with its median and the slowest acknowledgement), against the bare queue
// in the same run: push / take-all cycles for the flood, a waiter woken by each push for the
// steady load (the cost of the HTTP, JSON, tracking and journal round trip).
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "desktop/lightroom/action_queue.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const int ACTIONS = bench_bed::sized(10'000);
/// The steady load: one push per millisecond.
constexpr auto STEADY_GAP = std::chrono::microseconds(1000);
using Clock = std::chrono::steady_clock;

server::PendingAction bench_write(int n) {
    return server::PendingAction::WriteKeywords{"p" + std::to_string(n), {"Root", "Aves", "Bird"}};
}

struct ChannelRun {
    double per_second = 0;
    double p99_ms = 0;
    double p50_ms = 0;
    /// Mean round trips of the plug-in's acknowledgements (the journal write inside them).
    double ack_mean_ms = 0;
    /// The slowest of them: a commit stalled on the disk shows here.
    double ack_max_ms = 0;
    bool ok = false;
};

/// Fills the run's p99 and median push-to-delivery latencies.
void set_latencies(ChannelRun& run, const std::vector<Clock::time_point>& pushed_at,
                   const std::vector<Clock::time_point>& delivered_at) {
    std::vector<double> latencies;
    latencies.reserve(ACTIONS);
    for (int n = 0; n < ACTIONS; ++n)
        latencies.push_back(
            std::chrono::duration<double, std::milli>(delivered_at[n] - pushed_at[n]).count());
    std::ranges::sort(latencies);
    run.p99_ms = latencies[static_cast<std::size_t>(ACTIONS * 0.99)];
    run.p50_ms = latencies[static_cast<std::size_t>(ACTIONS / 2)];
}

/// Waits until push `n` is due: at once for the flood, every STEADY_GAP for the steady load.
void pace(bool steady, Clock::time_point start, int n) {
    if (steady) std::this_thread::sleep_until(start + n * STEADY_GAP);
}

/// Pushes ACTIONS write_keywords while the fake plug-in drains them with ack=1.
ChannelRun run_channel(bench_bed::StateBed& bed, bool steady) {
    std::vector<Clock::time_point> pushed_at(ACTIONS), delivered_at(ACTIONS);
    std::atomic<int> pushed{0};
    const auto start = Clock::now();
    std::thread pusher([&] {
        for (int n = 0; n < ACTIONS; ++n) {
            pace(steady, start, n);
            pushed_at[n] = Clock::now();
            pushed.store(n + 1, std::memory_order_release);
            bed.created->state.push_action(bench_write(n));
        }
    });
    const std::vector<std::pair<std::string, std::string>> auth{
        {"Authorization", "Bearer " + bed.token}};
    auto with_json = auth;
    with_json.emplace_back("Content-Type", "application/json");
    test_http::Connection plugin(bed.port);
    int delivered = 0;
    bool ok = true;
    double ack_ms = 0, ack_max_ms = 0;
    int acks = 0;
    while (delivered < ACTIONS && ok) {
        test_http::Answer answer = plugin.request("GET", "/pending-actions?wait=5&ack=1", auth);
        const auto now = Clock::now();
        if (!answer.ok || answer.status != 200) {
            ok = false;
            break;
        }
        const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
        nlohmann::json ids = nlohmann::json::array();
        for (const nlohmann::json& action : body["actions"]) {
            const int n = std::stoi(action["lr_id"].get<std::string>().substr(1));
            delivered_at[n] = now;
            ids.push_back(action["ack_id"]);
            ++delivered;
        }
        if (ids.empty()) continue;
        // Acknowledged in pieces of 1,000 ids, all before the next poll.
        for (std::size_t from = 0; from < ids.size() && ok; from += 1000) {
            const nlohmann::json piece = {
                {"ids", nlohmann::json(std::vector<nlohmann::json>(
                            ids.begin() + static_cast<std::ptrdiff_t>(from),
                            ids.begin() +
                                static_cast<std::ptrdiff_t>(std::min(from + 1000, ids.size()))))}};
            const auto sent = Clock::now();
            test_http::Answer acked =
                plugin.request("POST", "/pending-actions/ack", with_json, piece.dump());
            const double took =
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
            ack_ms += took;
            ack_max_ms = std::max(ack_max_ms, took);
            ++acks;
            ok = acked.ok && acked.status == 200;
        }
    }
    pusher.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ChannelRun run;
    run.ok = ok && delivered == ACTIONS;
    run.per_second = seconds > 0 ? ACTIONS / seconds : 0;
    set_latencies(run, pushed_at, delivered_at);
    run.ack_mean_ms = acks > 0 ? ack_ms / acks : 0;
    run.ack_max_ms = ack_max_ms;
    return run;
}

/// The steady load through the bare queue: a waiter enlisted with the queue's notifier takes
/// what each push brings, as a waiting long poll does, with no HTTP, JSON or tracking.
ChannelRun run_bare_waiter(bench_bed::StateBed& bed) {
    server::AppState& app = *bed.created->state.app();
    std::vector<Clock::time_point> pushed_at(ACTIONS), delivered_at(ACTIONS);
    const auto start = Clock::now();
    std::thread pusher([&] {
        for (int n = 0; n < ACTIONS; ++n) {
            pace(true, start, n);
            pushed_at[n] = Clock::now();
            bed.created->state.push_action(bench_write(n));
        }
    });
    int delivered = 0;
    while (delivered < ACTIONS) {
        const std::uint64_t ticket = app.pending_notify.enlist();
        std::vector<server::PendingAction> taken = server::take_all_actions(bed.created->state);
        if (taken.empty()) {
            (void)app.pending_notify.wait_for_since(ticket, std::chrono::seconds(5));
            taken = server::take_all_actions(bed.created->state);
        }
        const auto now = Clock::now();
        for (const server::PendingAction& action : taken) {
            const auto* write = action.get<server::PendingAction::WriteKeywords>();
            delivered_at[std::stoi(write->lr_id.substr(1))] = now;
            ++delivered;
        }
    }
    pusher.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ChannelRun run;
    run.ok = true;
    run.per_second = seconds > 0 ? ACTIONS / seconds : 0;
    set_latencies(run, pushed_at, delivered_at);
    return run;
}

/// The same number of actions through bare push / take-all cycles on the queue.
double run_bare_queue(bench_bed::StateBed& bed) {
    const auto start = Clock::now();
    std::thread pusher([&] {
        for (int n = 0; n < ACTIONS; ++n)
            bed.created->state.push_action(bench_write(n));
    });
    std::size_t taken = 0;
    while (taken < static_cast<std::size_t>(ACTIONS))
        taken += server::take_all_actions(bed.created->state).size();
    pusher.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return seconds > 0 ? ACTIONS / seconds : 0;
}

/// A served state whose photos exist, so that every confirmation journals a change.
bool start_bed(bench_bed::StateBed& bed) {
    // The request log writes a line per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    const std::string photos = "INSERT INTO images (lr_id, catalog) SELECT 'p' || n, 'Bench' "
                               "FROM range(" +
                               std::to_string(ACTIONS) + ") t(n)";
    return bed.start("wrenlo-pending-actions-bench", {photos}) && bed.serve();
}

void BM_AcknowledgedDeliveryVsBareQueue(benchmark::State& state) {
    bench_bed::StateBed bed;
    if (!start_bed(bed)) {
        state.SkipWithError("cannot start the server");
        return;
    }
    double channel = 0, bare = 0, p99 = 0;
    bool ok = true;
    for (auto _ : state) {
        ChannelRun run = run_channel(bed, false);
        ok = ok && run.ok;
        channel += run.per_second;
        p99 = std::max(p99, run.p99_ms);
        bare += run_bare_queue(bed);
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["actions_per_s"] = channel / runs;
    state.counters["push_to_delivery_p99_ms"] = p99;
    state.counters["bare_queue_per_s"] = bare / runs;
    state.counters["channel_vs_bare"] = bare > 0 ? channel / bare : 0;
    if (!ok) state.SkipWithError("the plug-in did not receive every action");
}

BENCHMARK(BM_AcknowledgedDeliveryVsBareQueue)
    ->Iterations(bench_bed::runs(3))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_AcknowledgedDeliveryAt1000PerSecond(benchmark::State& state) {
    bench_bed::StateBed bed;
    if (!start_bed(bed)) {
        state.SkipWithError("cannot start the server");
        return;
    }
    double p99 = 0, p50 = 0, bare_p99 = 0, channel = 0, ack_ms = 0, ack_max = 0;
    bool ok = true;
    for (auto _ : state) {
        ChannelRun run = run_channel(bed, true);
        ok = ok && run.ok;
        channel += run.per_second;
        ack_ms += run.ack_mean_ms;
        ack_max = std::max(ack_max, run.ack_max_ms);
        p99 = std::max(p99, run.p99_ms);
        p50 = std::max(p50, run.p50_ms);
        bare_p99 = std::max(bare_p99, run_bare_waiter(bed).p99_ms);
    }
    state.counters["actions_per_s"] = channel / static_cast<double>(state.iterations());
    state.counters["ack_mean_ms"] = ack_ms / static_cast<double>(state.iterations());
    state.counters["ack_max_ms"] = ack_max;
    state.counters["push_to_delivery_p99_ms"] = p99;
    state.counters["push_to_delivery_p50_ms"] = p50;
    state.counters["bare_waiter_p99_ms"] = bare_p99;
    state.counters["p99_vs_bare"] = bare_p99 > 0 ? p99 / bare_p99 : 0;
    if (!ok) state.SkipWithError("the plug-in did not receive every action");
}

BENCHMARK(BM_AcknowledgedDeliveryAt1000PerSecond)
    ->Iterations(bench_bed::runs(2))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
