// What one small kept statement costs, against the same work in its cheapest form in the same
// run: a point read with a bound key (planned again on every run: the engine keeps no plan of a
// statement with parameters that reads a table) against the same read with its key written in
// (planned once and kept); the read calling now() against the same read without it; a bound
// value of another type than its parameter's; and the read run by the engine's worker threads
// against one thread.
#include "bench/bench_size.hpp"
#include "core/db/duckdb_connection.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

/// Microseconds a run of `run`, the median of `rounds` rounds of `per_round` runs each.
double median_us(int rounds, int per_round, const std::function<void()>& run) {
    std::vector<double> each;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int i = 0; i < per_round; ++i)
            run();
        each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                       per_round);
    }
    std::sort(each.begin(), each.end());
    return each[each.size() / 2];
}

void must(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "statement cost bench: %s failed\n", what);
    std::exit(1);
}

/// A read that must answer one row, or the bench stops.
void read_one(db::Connection& conn, const std::string& sql, const std::vector<db::Param>& params) {
    auto r = conn.execute_kept(sql, params);
    must(r && r->row_count() == 1, sql.c_str());
}

void BM_KeptStatementAgainstItsPlanKept(benchmark::State& state) {
    auto database = db::Database::open_memory();
    must(database.has_value(), "open");
    auto conn = db::Connection::connect(*database);
    must(conn.has_value(), "connect");
    const int photos = bench_bed::sized(20000);
    must(conn->exec("CREATE TABLE photos (id BIGINT PRIMARY KEY, lr_id VARCHAR, rev BIGINT); "
                    "INSERT INTO photos SELECT r, 'lr-' || r, r % 7 FROM range(" +
                    std::to_string(photos) + ") t(r)")
             .has_value(),
         "fixture");
    const std::int64_t key = photos / 2;
    const std::string bound = "SELECT rev FROM photos WHERE id = ?";
    const std::string written = "SELECT rev FROM photos WHERE id = " + std::to_string(key);
    const std::string with_now = written + " AND now() IS NOT NULL";
    // Without a table the plan is kept, but only while the bound value has the parameter's type.
    const std::string no_table = "SELECT CAST(? AS BIGINT) + 1";
    const std::string no_table_narrow = "SELECT CAST(? AS INTEGER) + 1";
    const int rounds = bench_bed::runs(9);
    const int per_round = bench_bed::sized(400, 4);
    const auto threads = conn->query("SELECT current_setting('threads')::BIGINT");
    must(threads && threads->get_int64(0, 0), "threads");
    const std::string default_threads = "SET threads = " + std::to_string(*threads->get_int64(0, 0));
    double bound_us = 0, written_us = 0, now_us = 0, no_table_us = 0, narrow_us = 0, one_us = 0;
    for (auto _ : state) {
        bound_us = median_us(rounds, per_round, [&] { read_one(*conn, bound, {key}); });
        written_us = median_us(rounds, per_round, [&] { read_one(*conn, written, {}); });
        now_us = median_us(rounds, per_round, [&] { read_one(*conn, with_now, {}); });
        no_table_us = median_us(rounds, per_round, [&] { read_one(*conn, no_table, {key}); });
        narrow_us = median_us(rounds, per_round, [&] { read_one(*conn, no_table_narrow, {key}); });
        must(conn->exec("SET threads = 1").has_value(), "one thread");
        one_us = median_us(rounds, per_round, [&] { read_one(*conn, written, {}); });
        must(conn->exec(default_threads).has_value(), "threads back");
    }
    state.counters["bound_key_us"] = bound_us;
    state.counters["written_key_us"] = written_us;
    state.counters["ratio_planned_again"] = written_us > 0 ? bound_us / written_us : 0;
    state.counters["with_now_us"] = now_us;
    state.counters["ratio_now"] = written_us > 0 ? now_us / written_us : 0;
    state.counters["no_table_bound_us"] = no_table_us;
    state.counters["no_table_other_type_us"] = narrow_us;
    state.counters["ratio_other_type"] = no_table_us > 0 ? narrow_us / no_table_us : 0;
    state.counters["engine_threads"] = static_cast<double>(*threads->get_int64(0, 0));
    state.counters["one_thread_us"] = one_us;
    state.counters["ratio_worker_threads"] = one_us > 0 ? written_us / one_us : 0;
}

} // namespace

BENCHMARK(BM_KeptStatementAgainstItsPlanKept)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
