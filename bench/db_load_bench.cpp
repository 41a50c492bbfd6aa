// Database load: 8 readers (or none, for comparison) on the read pool and one writer (plus a
// second, occasional writer client) for a few seconds; reports reads/s, writes/s and how long
// writer clients waited.
#include "bench/bench_size.hpp"
#include "core/database/database.hpp"
#include "core/db/database_handles.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Waits in microseconds. It has no lock of its own: each instance is written by one thread and
// read only after that thread is joined. Waits of 10 and 30 give count 2, total 40 and max 30, so
// a mean of 20.
struct WaitStats {
    std::uint64_t count = 0;
    double total_us = 0;
    double max_us = 0;
    void add(Clock::duration d) {
        const double us = std::chrono::duration<double, std::micro>(d).count();
        ++count;
        total_us += us;
        max_us = std::max(max_us, us);
    }
};

// range(0) is the run time in milliseconds and range(1) the number of readers; with 0 readers only
// the two writer clients run.
void BM_ReadersAndWriter(benchmark::State& state) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("wrenlo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The inner block makes the handles go out of scope before the directory is removed below.
        auto conn = database::open(dir / "wrenlo.duckdb");
        if (!conn) {
            state.SkipWithError(conn.error().message.c_str());
            return;
        }
        (void)conn->exec("INSERT INTO images (lr_id, catalog) SELECT 'seed' || i, 'cat' || (i % 7) "
                         "FROM range(20000) t(i); CHECKPOINT");
        // The connection is moved away here, so the seed rows have to be inserted before this.
        auto built = db::build_database_handles(std::move(*conn));
        if (!built) {
            state.SkipWithError(built.error().message.c_str());
            return;
        }
        auto& handles = *built;
        const auto run_for = std::chrono::milliseconds(state.range(0));

        for (auto _ : state) {
            std::atomic<bool> stop{false};
            std::atomic<std::uint64_t> reads{0};
            std::atomic<std::uint64_t> writes{0};
            WaitStats writer_waits;
            WaitStats client_waits;
            std::vector<std::thread> threads;
            for (int r = 0; r < state.range(1); ++r) {
                // r is captured by value because the loop changes it while the threads run; the
                // rest is shared by reference and outlives them through the join below.
                threads.emplace_back([&, r] {
                    while (!stop.load()) {
                        auto guard = handles.read_pool.lock();
                        // The seed spreads 20000 rows over cat0 to cat6, so cat0 has 2858 and the
                        // others 2857. Readers 0 and 7 both ask for cat0; reader 1 asks for cat1,
                        // which grows as the writer inserts.
                        auto rows = guard->execute(
                            "SELECT count(*), max(rev) FROM images WHERE catalog = ?",
                            {"cat" + std::to_string(r % 7)});
                        if (rows) reads.fetch_add(1);
                    }
                });
            }
            threads.emplace_back([&] { // the writer: one photo and its journal row per hold
                std::uint64_t n = 0;
                while (!stop.load()) {
                    const auto asked = Clock::now();
                    auto w = handles.writer.lock();
                    // Only the time to get the lock is counted, also for a pass whose insert then
                    // fails.
                    writer_waits.add(Clock::now() - asked);
                    const std::string lr_id = "w" + std::to_string(n++);
                    // tx is declared after w and so destroyed first: a failed transaction ends
                    // while the writer is still held.
                    auto tx = db::Transaction::begin(*w);
                    if (!tx ||
                        !tx->execute("INSERT INTO images (lr_id, catalog) VALUES (?, 'cat1')",
                                     {lr_id}) ||
                        !tx->commit())
                        continue;
                    (void)journal::record_change(*w, lr_id, journal::analysis_done);
                    // Counts committed photos; the journal call comes after the commit and its
                    // result is ignored.
                    writes.fetch_add(1);
                }
            });
            threads.emplace_back([&] { // a request handler that needs the writer now and then
                while (!stop.load()) {
                    const auto asked = Clock::now();
                    {
                        auto w = handles.writer.lock();
                        client_waits.add(Clock::now() - asked);
                        (void)w->execute("UPDATE settings SET value = value WHERE key = ?",
                                         {"bench"});
                    }
                    // Sleeps outside the block above, so the writer is free meanwhile. This caps
                    // the client at about 100 waits a second.
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            const auto started = Clock::now();
            std::this_thread::sleep_for(run_for);
            // Must come before the joins, as the loops end only on this flag.
            stop.store(true);
            for (auto& t : threads)
                t.join();
            // Taken after the joins, since work finished after the stop is counted too: 6100
            // writes in 3.05 s give 2000 per second.
            const double secs = std::chrono::duration<double>(Clock::now() - started).count();
            state.counters["reads_per_s"] = static_cast<double>(reads.load()) / secs;
            state.counters["writes_per_s"] = static_cast<double>(writes.load()) / secs;
            state.counters["writer_wait_mean_us"] =
                writer_waits.count ? writer_waits.total_us / static_cast<double>(writer_waits.count)
                                   : 0;
            state.counters["writer_wait_max_us"] = writer_waits.max_us;
            state.counters["client_wait_mean_us"] =
                client_waits.count ? client_waits.total_us / static_cast<double>(client_waits.count)
                                   : 0;
            state.counters["client_wait_max_us"] = client_waits.max_us;
            state.counters["generation"] = static_cast<double>(handles.data_gen->current());
        }
    }
    // With an error code, a failed removal does not throw.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

BENCHMARK(BM_ReadersAndWriter)
    ->Args({3000, 8})
    ->Args({3000, 0})
    ->Iterations(bench_bed::runs(1))
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
