// GET "/detections" through the real server on loopback (keep-alive, no compression) over a
// generated store of 100,000 photos and 160,000 detections, in the full, compact, tree, queue
// and triage forms, unfiltered and with "state=to_review&limit=500"; beside each, the identical
// statement and binds run straight on DuckDB's C interface, reading every value of every chunk.
// Compare the medians of a form with those of its "Reference" twin; counters give rows and bytes.
// "RouteOverBare" runs both one after the other in each iteration (background work of the
// server's start then weighs on both alike) and prints the ratio of their medians.
// "AnswerMemory" prints the server's peak memory while it sends the whole list (the process's
// peak resident set, VmHWM, reset before the request, less its resident set then; the client
// counts the body without keeping it), the answer's size and their ratio, and the same peak of
// the bare statement; with the medians of both runs' times and their ratio, so that memory
// saved at the cost of time shows.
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
#include <cstdint>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

namespace {

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);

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

// The environment for a run of the case `state.range(0)`, labelled with its name; nothing (the
// run skipped) when the store could not be built.
Env* case_env(benchmark::State& state) {
    // The request log writes two lines per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return nullptr;
    }
    state.SetLabel(CASES[state.range(0)].name);
    return &e;
}

std::vector<std::pair<std::string, std::string>> auth_headers(const Env& e) {
    return {{"Authorization", "Bearer " + server::token(e.dir / "support")}};
}

std::string target_of(const Case& c) {
    return std::string("/detections") + (*c.query ? "?" : "") + c.query;
}

void BM_DetectionsRoute(benchmark::State& state) {
    Env* found = case_env(state);
    if (!found) return;
    Env& e = *found;
    bench_bed::LoopbackClient client(e.http->port(), auth_headers(e));
    const std::string target = target_of(CASES[state.range(0)]);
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

// A "Vm...:" line of /proc/self/status, in bytes; 0 when it cannot be read.
std::size_t status_bytes(std::string_view key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(key)) return std::strtoull(line.c_str() + key.size(), nullptr, 10) * 1024;
    return 0;
}

// The rise of the peak resident set over the resident set while `run` runs.
template <class Run> std::size_t peak_rise(Run&& run) {
    // Writing 5 resets the peak resident set to the current one (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before = status_bytes("VmRSS:");
    run();
    const std::size_t hwm = status_bytes("VmHWM:");
    return hwm > before ? hwm - before : 0;
}

// Each iteration measures the answer, then the bare statement (DuckDB's own sort and read) the
// same way: the first answer also fills the engine's caches, the later ones show the rest.
void BM_AnswerMemory(benchmark::State& state) {
    Env* found = case_env(state);
    if (!found) return;
    bench_bed::LoopbackClient client(found->http->port(), auth_headers(*found));
    const Case& c = CASES[state.range(0)];
    const std::string target = target_of(c);
    server::Request request;
    request.query = c.query;
    auto query = server::read_detection_query(request);
    const float threshold = found->created->state.app()->settings.with(
        [](const server::ServerSettings& s) { return s.rtdetr_min_confidence; });
    const server::DetectionStatement statement = server::detection_statement(*query, threshold);
    using Clock = std::chrono::steady_clock;
    auto ms_since = [](Clock::time_point started) {
        return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    };
    std::size_t first = 0, warm = SIZE_MAX, bare = SIZE_MAX, answer_bytes = 0;
    std::vector<double> route_ms, bare_ms;
    bool measured = false;
    for (auto _ : state) {
        int status = 0;
        const std::size_t rise = peak_rise([&] {
            const auto started = Clock::now();
            auto answer = client.count("GET", target);
            route_ms.push_back(ms_since(started));
            status = answer.status;
            answer_bytes = answer.body_bytes;
        });
        if (status != 200) {
            state.SkipWithError(("answer " + std::to_string(status)).c_str());
            return;
        }
        if (!measured)
            first = rise;
        else
            warm = std::min(warm, rise);
        measured = true;
        bare = std::min(bare, peak_rise([&] {
            const auto started = Clock::now();
            db::ReadGuard conn = found->created->state.app()->db.read_pool.lock();
            auto scanned = db::scan_all_values(*conn, statement.sql, statement.binds);
            benchmark::DoNotOptimize(scanned);
            bare_ms.push_back(ms_since(started));
        }));
    }
    if (warm == SIZE_MAX) warm = first;
    const double answer = static_cast<double>(std::max<std::size_t>(1, answer_bytes));
    state.counters["answer_mb"] = static_cast<double>(answer_bytes) / 1e6;
    state.counters["server_peak_first_mb"] = static_cast<double>(first) / 1e6;
    state.counters["server_peak_warm_mb"] = static_cast<double>(warm) / 1e6;
    state.counters["bare_statement_peak_mb"] = static_cast<double>(bare) / 1e6;
    state.counters["first_over_answer"] = static_cast<double>(first) / answer;
    state.counters["warm_over_answer"] = static_cast<double>(warm) / answer;
    state.counters["resident_after_mb"] = static_cast<double>(status_bytes("VmRSS:")) / 1e6;
    state.counters["route_median_ms"] = median_of(route_ms);
    state.counters["bare_median_ms"] = median_of(bare_ms);
    state.counters["route_over_bare"] =
        median_of(bare_ms) > 0 ? median_of(route_ms) / median_of(bare_ms) : 0;
}

void cases(benchmark::internal::Benchmark* b) {
    for (int i = 0; i < static_cast<int>(std::size(CASES)); ++i)
        b->Arg(i);
    b->Iterations(bench_bed::runs(1))
        ->Repetitions(bench_bed::runs(5))
        ->ReportAggregatesOnly(true)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

BENCHMARK(BM_DetectionsRoute)->Apply(cases);
BENCHMARK(BM_Reference)->Apply(cases);
// The whole list, full and compact.
BENCHMARK(BM_AnswerMemory)
    ->DenseRange(0, 1)
    ->Iterations(bench_bed::runs(4))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_RouteOverBare)
    ->DenseRange(0, static_cast<int>(std::size(CASES)) - 1)
    ->Iterations(bench_bed::runs(5))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
