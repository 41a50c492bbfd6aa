// GET "/detections" through the real server on loopback (keep-alive, no compression) over a
// generated store of 100,000 photos and 160,000 detections, in the full, compact, tree, queue
// and triage forms, unfiltered and with "state=to_review&limit=500"; beside each, the identical
// statement and binds run straight on DuckDB's C interface, reading every value of every chunk.
// Compare the medians of a form with those of its "Reference" twin; counters give rows and bytes.
// "RouteOverBare" runs both one after the other in each iteration (background work of the
// server's start then weighs on both alike) and prints the ratio of their medians.
#include "bench/bench_size.hpp"
#include "bench/loopback_client.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/db/reference_scan.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/detections/detection_query.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
constexpr std::size_t DETECTIONS = 160'000;

struct Case {
    const char* name;
    const char* query;
};

constexpr Case CASES[] = {
    {"full", ""},
    {"compact", "compact=1"},
    {"tree", "fields=tree"},
    {"full_to_review_500", "state=to_review&limit=500"},
    {"compact_to_review_500", "state=to_review&limit=500&compact=1"},
    {"tree_to_review_500", "state=to_review&limit=500&fields=tree"},
    {"queue", "fields=queue"},
    {"triage", "fields=triage"},
    {"queue_to_review_500", "state=to_review&limit=500&fields=queue"},
    {"triage_to_review_500", "state=to_review&limit=500&fields=triage"},
};

/// The generated store, the state over it and the running server, built once per run.
struct Env {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::unique_ptr<server::HttpServer> http;
    std::string error;

    Env() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-detections-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) {
            error = database.error().message;
            return;
        }
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) {
            error = "cannot migrate the store";
            return;
        }
        try {
            testing_support::generate_detection_store(*conn, PHOTOS, DETECTIONS);
        } catch (const std::exception& e) {
            error = e.what();
            return;
        }
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) {
            error = handles.error().message;
            return;
        }
        server::ServerOptions options;
        options.app_support_dir = dir / "support";
        server::CreateArgs args{std::move(*handles), std::nullopt, dir / "thumbnails",
                                std::move(options),  {},           {}};
        created.emplace(server::ServerState::create(std::move(args)));
        auto bound = server::HttpServer::bind(0);
        if (!bound) {
            error = "cannot bind";
            return;
        }
        http = std::move(*bound);
        http->start(std::make_shared<const server::Router>(server::build_router(created->state)),
                    server::ServeThreads{});
    }
    ~Env() {
        if (http) http->stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

Env& env() {
    static Env instance;
    return instance;
}

std::uint64_t leading_count(const std::string& body) {
    // Every form has a top-level "count" before any nested one: the row lists and the queue
    // document open with it, the triage document has only its table of candidate lists first.
    constexpr std::string_view key = "\"count\":";
    auto at = body.find(key);
    if (at == std::string::npos) return 0;
    return std::strtoull(body.c_str() + at + key.size(), nullptr, 10);
}

void BM_DetectionsRoute(benchmark::State& state) {
    // The request log writes two lines per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    bench_bed::LoopbackClient client(
        e.http->port(),
        {{"Authorization", "Bearer " + server::token(e.dir / "support")}});
    std::string target = std::string("/detections") + (*c.query ? "?" : "") + c.query;
    std::string body;
    for (auto _ : state) {
        auto answer = client.send("GET", target);
        if (answer.status != 200) {
            state.SkipWithError(("answer " + std::to_string(answer.status)).c_str());
            return;
        }
        body = std::move(answer.body);
    }
    state.counters["rows"] = static_cast<double>(leading_count(body));
    state.counters["answer_bytes"] = static_cast<double>(body.size());
}

void BM_Reference(benchmark::State& state) {
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    server::Request request;
    request.query = c.query;
    auto query = server::read_detection_query(request);
    float threshold = e.created->state.app()->settings.with(
        [](const server::ServerSettings& s) { return s.rtdetr_min_confidence; });
    server::DetectionStatement statement = server::detection_statement(*query, threshold);
    db::ReadGuard conn = e.created->state.app()->db.read_pool.lock();
    db::ScanCount count;
    for (auto _ : state) {
        auto scanned = db::scan_all_values(*conn, statement.sql, statement.binds);
        if (!scanned) {
            state.SkipWithError(scanned.error().message.c_str());
            return;
        }
        count = *scanned;
        benchmark::DoNotOptimize(count.checksum);
    }
    state.counters["rows"] = static_cast<double>(count.rows);
    state.counters["text_bytes"] = static_cast<double>(count.text_bytes);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_RouteOverBare(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    std::freopen("/dev/null", "w", stderr);
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    const std::pair<std::string, std::string> auth = {
        "Authorization", "Bearer " + server::token(e.dir / "support")};
    std::optional<bench_bed::LoopbackClient> client;
    client.emplace(e.http->port(), std::vector{auth});
    std::string target = std::string("/detections") + (*c.query ? "?" : "") + c.query;
    server::Request request;
    request.query = c.query;
    auto query = server::read_detection_query(request);
    float threshold = e.created->state.app()->settings.with(
        [](const server::ServerSettings& s) { return s.rtdetr_min_confidence; });
    server::DetectionStatement statement = server::detection_statement(*query, threshold);
    // The server closes a connection idle for 5 s: a long bare read leaves the next request a
    // fresh connection, opened outside the timing.
    auto last_answer = Clock::now();
    std::vector<double> route_ms, bare_ms;
    for (auto _ : state) {
        if (Clock::now() - last_answer > std::chrono::seconds(4))
            client.emplace(e.http->port(), std::vector{auth});
        auto started = Clock::now();
        auto answer = client->send("GET", target);
        last_answer = Clock::now();
        route_ms.push_back(std::chrono::duration<double, std::milli>(last_answer - started).count());
        if (answer.status != 200) {
            state.SkipWithError(("answer " + std::to_string(answer.status)).c_str());
            return;
        }
        started = Clock::now();
        {
            db::ReadGuard conn = e.created->state.app()->db.read_pool.lock();
            auto scanned = db::scan_all_values(*conn, statement.sql, statement.binds);
            if (!scanned) {
                state.SkipWithError(scanned.error().message.c_str());
                return;
            }
            benchmark::DoNotOptimize(scanned->checksum);
        }
        bare_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["route_median_ms"] = median_of(route_ms);
    state.counters["bare_median_ms"] = median_of(bare_ms);
    state.counters["route_over_bare"] =
        median_of(bare_ms) > 0 ? median_of(route_ms) / median_of(bare_ms) : 0;
}

void cases(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(CASES)); ++i)
        b->Arg(i);
    b->Iterations(1)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

BENCHMARK(BM_DetectionsRoute)->Apply(cases);
BENCHMARK(BM_Reference)->Apply(cases);
BENCHMARK(BM_RouteOverBare)
    ->DenseRange(0, static_cast<int>(std::size(CASES)) - 1)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
