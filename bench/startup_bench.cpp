// The program started on a generated 100,000-photo library whose stored countries differ from the
// outlines: seconds to the first "/health" answer (first and second start of the same store) and
// until the start-up repairs finished, against the bare work of the country repairs and the
// thumbnail-versions step done in this process on a copy of the store (the same index look-ups,
// file time look-ups and one UPDATE ... FROM each); the worker's
// peak resident memory over the first start and the backfills after its repairs. The backfills
// are also run one by one in this process on the same store, each timed with its peak.
#include "bench/backfill_bare.hpp"
#include "bench/backfill_steps.hpp"
#include "bench/bench_size.hpp"
#include "bench/process_memory.hpp"
#include "bench/state_bed.hpp"
#include "core/database/database.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/appender.hpp"
#include "core/db/transaction.hpp"
#include "core/geo/bundled_data.hpp"
#include "core/geo/country_index.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/support/program_run.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);
// The old start answered nothing for several minutes on this store: the limit leaves room.
constexpr auto START_LIMIT = std::chrono::minutes(20);

const char* const DONE_LINE = "[wrenlo] start-up repairs finished in ";

/// The generated store at the program's default data folder of `home`, and a copy for the bare
/// work. False when it cannot be made.
bool make_store(const testing_support::TempDir& home, const fs::path& bare_copy) {
    const fs::path folder = home / "Pictures/Wrenlo";
    fs::create_directories(folder);
    {
        auto conn = database::open(folder / "wrenlo.duckdb");
        if (!conn || !database_migrations::run_migrations(*conn)) return false;
        testing_support::generate_library(*conn, PHOTOS, DETECTIONS);
        if (!conn->exec("CHECKPOINT")) return false;
    }
    fs::copy_file(folder / "wrenlo.duckdb", bare_copy);
    return true;
}

/// The bare work of the two country repairs: every located photo looked up in the current
/// outlines (and, for the second repair, in the older ones and the current ones again), the
/// differing ones appended to a temporary table and written with one UPDATE ... FROM in one
/// transaction. Seconds; nothing on failure.
std::optional<double> bare_repair_seconds(const fs::path& file, const geo::GeoIndex& current,
                                          const geo::GeoIndex& older) {
    auto conn = database::open(file);
    if (!conn) return std::nullopt;
    const auto t0 = Clock::now();
    auto rows = conn->query(
        "SELECT id, CAST(lat AS DOUBLE), CAST(lon AS DOUBLE), country_code FROM images WHERE lat "
        "IS NOT NULL AND lon IS NOT NULL AND country_code IS NOT NULL AND country_code <> '' AND "
        "NOT COALESCE(location_manual, FALSE) ORDER BY id");
    if (!rows) return std::nullopt;
    std::vector<std::vector<db::Param>> fixes;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto id = rows->get_int64(r, 0);
        const auto lat = static_cast<float>(rows->get_double(r, 1).value_or(0));
        const auto lon = static_cast<float>(rows->get_double(r, 2).value_or(0));
        const geo::GeoResult found = current.lookup(lat, lon);
        benchmark::DoNotOptimize(older.lookup(lat, lon));
        benchmark::DoNotOptimize(current.lookup(lat, lon));
        if (!found.code.empty() && found.code != rows->get_text(r, 3))
            fixes.push_back({*id, found.code, found.country});
    }
    if (!conn->exec("CREATE TEMP TABLE bare_fix (id BIGINT, code TEXT, name TEXT)")) return {};
    {
        auto appender = db::Appender::open(*conn, "bare_fix");
        if (!appender) return std::nullopt;
        for (const auto& fix : fixes)
            if (!appender->append_row(fix)) return std::nullopt;
        if (!appender->close()) return std::nullopt;
    }
    auto tx = db::Transaction::begin(*conn);
    if (!tx ||
        !tx->execute("UPDATE images SET country_code = f.code, country = f.name, geo_city "
                     "= NULL FROM bare_fix f WHERE images.id = f.id") ||
        !tx->commit())
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/// The bare work of the thumbnail-versions step: every photo's identifier read, its thumbnail and
/// display files' times looked up, the rows appended to a temporary table and written with one
/// UPDATE ... FROM in one transaction. Seconds; nothing on failure.
std::optional<double> bare_thumb_versions_seconds(const fs::path& file, const fs::path& thumbs) {
    auto conn = database::open(file);
    if (!conn) return std::nullopt;
    const auto t0 = Clock::now();
    auto ids = conn->query("SELECT lr_id FROM images WHERE lr_id IS NOT NULL");
    if (!ids) return std::nullopt;
    auto seconds_of = [](const fs::path& path) -> std::int64_t {
        std::error_code ec;
        const auto written = fs::last_write_time(path, ec);
        if (ec) return 0;
        return std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::file_clock::to_sys(written).time_since_epoch())
            .count();
    };
    if (!conn->exec("CREATE TEMP TABLE bare_versions (lr_id TEXT, thumb BIGINT, display BIGINT)"))
        return std::nullopt;
    {
        auto appender = db::Appender::open(*conn, "bare_versions");
        if (!appender) return std::nullopt;
        for (std::size_t r = 0; r < ids->row_count(); ++r) {
            const auto id = ids->get_text(r, 0);
            if (!id) continue;
            const std::string safe = lrcat::safe_lr_id(*id);
            const std::vector<db::Param> row{
                *id, seconds_of(server::thumb_path_for(thumbs, safe, false)),
                seconds_of(server::thumb_path_for(thumbs, safe, true))};
            if (!appender->append_row(row)) return std::nullopt;
        }
        if (!appender->close()) return std::nullopt;
    }
    auto tx = db::Transaction::begin(*conn);
    if (!tx ||
        !tx->execute("UPDATE images SET thumb_version = b.thumb, display_version = b.display "
                     "FROM bare_versions b WHERE images.lr_id = b.lr_id") ||
        !tx->commit())
        return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

/// One start of the program on `home`: seconds to the first "/health" answer and to the
/// start-up repairs' line (nothing when it did not come), the line itself, and the program's
/// output when something failed.
struct Start {
    std::optional<double> health_s;
    std::optional<double> repaired_s;
    std::string done_line;
    std::string output;
    // The worker's peak resident memory over the start and the watch after the repairs.
    std::optional<double> worker_peak_mb;
    double peak_at_s = 0;
};

// The backfills that follow the repairs run for a while; the first start is watched this long
// after its repairs so that the worker's peak covers them.
const auto BACKFILL_WATCH = std::chrono::seconds(bench_bed::smoke_run() ? 5 : 75);

// Samples the worker's resident memory until `stop_at` (steady-clock ticks), keeping the
// highest and when it came.
void watch_worker(const program_run::Wrenlo& app, Clock::time_point t0,
                  const std::atomic<Clock::rep>& stop_at, Start& start) {
    std::optional<pid_t> worker;
    long highest_kb = 0;
    while (Clock::now().time_since_epoch().count() < stop_at.load()) {
        if (!worker) worker = bench_bed::child_of(app.pid());
        if (worker) {
            if (auto rss = bench_bed::status_kb(*worker, "VmRSS"); rss && *rss > highest_kb) {
                highest_kb = *rss;
                start.peak_at_s = std::chrono::duration<double>(Clock::now() - t0).count();
            }
            if (auto hwm = bench_bed::status_kb(*worker, "VmHWM"))
                start.worker_peak_mb = static_cast<double>(*hwm) / 1024;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

Start start_once(const testing_support::TempDir& home, const std::string& name,
                 std::chrono::seconds watch = std::chrono::seconds(0)) {
    Start start;
    const auto port = program_run::free_port();
    if (!port) return start;
    const auto t0 = Clock::now();
    program_run::Wrenlo app(home, {"WRENLO_PORT=" + std::to_string(*port), "WRENLO_DEV=1"}, {},
                            name);
    const auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    const auto log = [&] {
        std::error_code ec;
        const fs::path file = home / "state/io.vuda.Wrenlo/logs/wrenlo.log";
        return app.err() + (fs::exists(file, ec) ? testing_support::read_file(file) : "");
    };
    if (testing_support::wait_until([&] { return program_run::serving(*port); }, START_LIMIT))
        start.health_s = seconds();
    std::atomic<Clock::rep> stop_at{(t0 + START_LIMIT).time_since_epoch().count()};
    std::thread watcher;
    if (watch.count() > 0) watcher = std::thread([&] { watch_worker(app, t0, stop_at, start); });
    if (testing_support::wait_until([&] { return log().find(DONE_LINE) != std::string::npos; },
                                    START_LIMIT))
        start.repaired_s = seconds();
    stop_at = (Clock::now() + watch).time_since_epoch().count();
    if (watcher.joinable()) watcher.join();
    const std::string text = log();
    const auto at = text.find(DONE_LINE);
    if (at != std::string::npos) start.done_line = text.substr(at, text.find('\n', at) - at);
    if (!start.health_s || !start.repaired_s) start.output = text;
    return start;
}

void BM_StartOnALargeLibrary(benchmark::State& state) {
    // The program sits in bin/ of the build folder, beside this benchmark.
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    if (!fs::exists(build / "bin/wrenlo")) {
        state.SkipWithError("bin/wrenlo is not built");
        return;
    }
    fs::current_path(build);
    auto current = geo::load_bundled();
    auto older = geo::GeoIndex::from_geojson(geo::bundled_country_geojson());
    if (!current || !older) {
        state.SkipWithError("country outlines not loaded");
        return;
    }
    for (auto _ : state) {
        testing_support::TempDir home;
        const fs::path bare_copy = home / "bare.duckdb";
        if (!make_store(home, bare_copy)) {
            state.SkipWithError("store not generated");
            return;
        }
        const auto bare_countries = bare_repair_seconds(bare_copy, *current, *older);
        const auto bare_versions =
            bare_thumb_versions_seconds(bare_copy, home / "Pictures/Wrenlo/thumbnails");
        const auto bare = bare_countries && bare_versions
                              ? std::optional(*bare_countries + *bare_versions)
                              : std::nullopt;
        const Start first = start_once(home, "first", BACKFILL_WATCH);
        const Start second = start_once(home, "second");
        if (!bare || !first.health_s || !second.health_s) {
            state.SkipWithError(("a start failed: " + first.output + second.output).c_str());
            return;
        }
        // The repairs' own time, from their line; the start's wall time when it has none.
        double repairs_s = first.repaired_s.value_or(0);
        std::smatch ms;
        static const std::regex took("finished in ([0-9]+) ms");
        if (std::regex_search(first.done_line, ms, took)) repairs_s = std::stod(ms[1]) / 1000.0;
        state.counters["first_health_s"] = *first.health_s;
        state.counters["second_health_s"] = *second.health_s;
        state.counters["repaired_s"] = first.repaired_s.value_or(0);
        state.counters["repairs_s"] = repairs_s;
        state.counters["bare_s"] = *bare;
        state.counters["ratio"] = repairs_s / *bare;
        // Each step beside its own part of the bare work.
        state.counters["bare_thumb_versions_s"] = *bare_versions;
        static const std::regex geography("geography ([0-9]+) ms");
        if (std::regex_search(first.done_line, ms, geography)) {
            state.counters["geography_s"] = std::stod(ms[1]) / 1000.0;
            state.counters["geography_ratio"] = std::stod(ms[1]) / 1000.0 / *bare_countries;
        }
        static const std::regex versions("thumbnail versions ([0-9]+) ms");
        if (std::regex_search(first.done_line, ms, versions)) {
            state.counters["thumb_versions_s"] = std::stod(ms[1]) / 1000.0;
            state.counters["thumb_versions_ratio"] = std::stod(ms[1]) / 1000.0 / *bare_versions;
        }
        state.counters["worker_peak_mb"] = first.worker_peak_mb.value_or(0);
        std::printf("first start: worker peak %.0f MB (highest sample at %.1f s)\n",
                    first.worker_peak_mb.value_or(0), first.peak_at_s);
        std::printf("first start: /health after %.2f s (second start %.2f s); repairs done after "
                    "%.2f s: %s; bare work %.2f s, ratio %.2f\n",
                    *first.health_s, *second.health_s, first.repaired_s.value_or(0),
                    first.done_line.c_str(), *bare, repairs_s / *bare);
    }
}
// The same store's backfills in this process, after the start-up repairs: each to its end, with
// its time and the process's peak resident memory while it ran.
void BM_BackfillsOnALargeLibrary(benchmark::State& state) {
    for (auto _ : state) {
        bench_bed::StateBed bed;
        const fs::path folder = bed.open_folder("wrenlo-backfills");
        {
            auto conn = database::open(folder / "wrenlo.duckdb");
            if (!conn || !database_migrations::run_migrations(*conn)) {
                state.SkipWithError("store not generated");
                return;
            }
            testing_support::generate_library(*conn, PHOTOS, DETECTIONS);
            if (!conn->exec("CHECKPOINT")) return;
        }
        if (!bed.start_in_folder({})) {
            state.SkipWithError("state not built");
            return;
        }
        const server::ServerState& server_state = bed.created->state;
        server::run_startup_repairs(server_state);
        // The bare work starts from the repaired store, folded into its file and copied.
        const fs::path bare_copy = folder / "bare.duckdb";
        {
            auto writer = server_state.app()->db.writer.lock();
            if (!writer->exec("CHECKPOINT")) return;
            fs::copy_file(folder / "wrenlo.duckdb", bare_copy);
        }
        const auto steps = bench_bed::run_backfills(server_state);
        const fs::path bare_names = folder / "bare-names.duckdb";
        fs::copy_file(bare_copy, bare_names);
        const std::map<std::string, std::optional<double>> bare{
            {"confidence rescale", bench_bed::bare_rescale_seconds(bare_copy)},
            {"place naming", bench_bed::bare_place_naming_seconds(bare_names)}};
        double highest = 0;
        for (const bench_bed::BackfillStep& step : steps) {
            const auto found = bare.find(step.name);
            std::string against = "bare work: nothing to do on this store";
            if (found != bare.end() && found->second) {
                against = fmt::format("bare work {:.2f} s, ratio {:.2f}", *found->second,
                                      step.seconds / *found->second);
                state.counters[step.name + "_bare_s"] = *found->second;
            }
            std::printf("backfill %-20s %6.2f s, peak %5.0f MB, %llu done; %s\n",
                        step.name.c_str(), step.seconds, step.peak_mb,
                        static_cast<unsigned long long>(step.done), against.c_str());
            state.counters[step.name + "_s"] = step.seconds;
            highest = std::max(highest, step.peak_mb);
        }
        state.counters["backfills_peak_mb"] = highest;
    }
}
BENCHMARK(BM_BackfillsOnALargeLibrary)->Unit(benchmark::kSecond)->Iterations(bench_bed::runs(1));

BENCHMARK(BM_StartOnALargeLibrary)->Unit(benchmark::kSecond)->Iterations(bench_bed::runs(1));

} // namespace
