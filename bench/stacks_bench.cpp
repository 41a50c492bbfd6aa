// Burst stacks over a generated store of 100,000 photos (30 % of them in bursts of 3 to 12
// frames 100 to 600 ms apart) and a generated Lightroom catalog of 50,000 of them (5 % in folder
// stacks): `stacks::compute` at gap 500 beside the bare grouped photo query run on DuckDB
// ("Reference"), and a warm GET "/stacks" (summary and full, handler called in process) beside
// the Lightroom fingerprint alone; each reports its median reference time and the ratio to it.
// The counter "recomputes" of the warm route must stay 0 (a warm request runs no photo query).
#include "bench/bench_size.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/home/stacks/stack_cache.hpp"
#include "desktop/home/stacks/stack_index.hpp"
#include "desktop/home/stacks/stacks_routes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);
// Stored photos numbered below this are assigned to the catalog 'LR Big' in Env, so they replace
// part of the PHOTOS rows and do not add to them.
const std::size_t LR_PHOTOS = bench_bed::sized<std::size_t>(50'000);

// Bursts: in every block of 25 photos, the first 3 to 12 frames share one body, one catalog
// and a capture time one step (100 to 600 ms) after the previous frame.
constexpr const char* kBursts =
    "UPDATE images SET camera_model = 'EOS R5', catalog = 'Catalog ' || (b % 3), captured_at = "
    "TIMESTAMP '2023-01-01 06:00:00' + INTERVAL (b * 25 * 631) SECOND + "
    "INTERVAL (k * (100 + (b * 137) % 501)) MILLISECOND "
    "FROM (SELECT CAST(substr(lr_id, 5) AS BIGINT) AS n, CAST(substr(lr_id, 5) AS BIGINT) // 25 "
    "AS b, CAST(substr(lr_id, 5) AS BIGINT) % 25 AS k, lr_id AS id FROM images) g "
    "WHERE images.lr_id = g.id AND g.k < 3 + g.b % 10";

// The store, the Lightroom catalog and the server state that both benchmarks share. The
// constructor stops at the first failing step and leaves its text in `error`; `created` is then
// still empty, so app() may be called only after ready() has returned true.
struct Env {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::string error;

    Env() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-stacks-bench-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        testing_support::LrcatFixtureOptions lr;
        lr.previews = false;
        lr.big_photos = LR_PHOTOS;
        lr.big_folders = 50;
        // One photo in twenty is stacked: 50,000 photos give n = 2,500, and n / 5 with n % 5 below
        // turns them into 500 stacks of 5 images at positions 0 to 4.
        const std::string n = std::to_string(LR_PHOTOS / 20);
        // The pieces join into one script whose order matters: the stack rows are derived from the
        // image rows, so those are inserted first. Generated images start at id 3,000,000; image
        // 3,000,007 becomes 'gen-7', whose number begins at the fifth character, where the store's
        // SQL also reads it from lr_id.
        lr.extra_sql = {
            "CREATE TABLE AgLibraryFolderStack (id_local INTEGER PRIMARY KEY, id_global);"
            "CREATE TABLE AgLibraryFolderStackImage (image INTEGER, stack INTEGER, position);"
            "CREATE TABLE AgInternedExifCameraSN (id_local INTEGER PRIMARY KEY, value);"
            "ALTER TABLE AgHarvestedExifMetadata ADD COLUMN cameraSNRef;"
            "UPDATE Adobe_images SET id_global = 'gen-' || (id_local - 3000000), captureTime = "
            "NULL WHERE id_local >= 3000000;"
            "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
            n +
            ") INSERT INTO AgLibraryFolderStackImage SELECT 3000000 + n, n / 5, n % 5 FROM k;"
            "INSERT INTO AgLibraryFolderStack SELECT DISTINCT stack, 'STK-' || stack FROM "
            "AgLibraryFolderStackImage;"};
        std::filesystem::path catalog;
        // A failure is kept as text because an exception leaving this constructor would leave the
        // static in env() unbuilt, and the next call would start the whole build again.
        try {
            catalog = testing_support::make_lrcat_fixture(dir / "lr", lr).catalog;
        } catch (const std::exception& e) {
            error = e.what();
            return;
        }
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
        // The order matters: kBursts also writes `catalog`, so the 'LR Big' update has to follow
        // it or burst frames would lose that name. In kBursts, block b = 1 gets 3 + 1 = 4 frames
        // 100 + 137 = 237 ms apart, while b = 7 gets 10 frames 558 ms apart, wider than the 500
        // gap used in BM_Compute.
        for (const std::string& sql :
             {std::string(kBursts),
              "UPDATE images SET catalog = 'LR Big' WHERE CAST(substr(lr_id, 5) AS BIGINT) < " +
                  std::to_string(LR_PHOTOS)}) {
            if (auto done = conn->execute(sql); !done) {
                error = done.error().message;
                return;
            }
        }
        // The name has to equal the `catalog` value set on the photos above, since it is what ties
        // them to this Lightroom file. The path is bound as a parameter, so quotes in it cannot
        // break the statement.
        if (!conn->execute("INSERT INTO catalogs (name, path, kind) VALUES ('LR Big', ?, "
                           "'lightroom')",
                           {catalog.string()})) {
            error = "cannot add the catalog";
            return;
        }
        // The connection is given away here, so all SQL that prepares the store has to come before
        // this line.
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
    }
    ~Env() {
        // With an error code, remove_all reports a file-system failure without throwing, which
        // would end the process from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }
};

// Built on first use, which is the ready() call at the top of a benchmark, so the long setup stays
// outside the timed sections.
Env& env() {
    static Env instance;
    return instance;
}

// Marks the benchmark as skipped with the setup error; the caller still has to return on false.
bool ready(benchmark::State& state) {
    if (!env().error.empty()) state.SkipWithError(env().error.c_str());
    return env().error.empty();
}

double seconds_of(const auto& work) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The median of `runs` timings of `work`.
double median_seconds(int runs, const auto& work) {
    // Needs at least one run, since an empty vector has no middle element. For 5 runs index 2 is
    // the third smallest time; an even count takes the upper of the two middle ones.
    std::vector<double> times;
    for (int k = 0; k < runs; ++k)
        times.push_back(seconds_of(work));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void BM_Compute(benchmark::State& state) {
    if (!ready(state)) return;
    auto conn = env().app().db.read_pool.lock();
    const std::string sql = server::stacks::stack_photo_query();
    // Timed before the loop on the same connection and with the same 0.5 that compute gets, so the
    // ratio shows what compute costs beyond the query.
    const double reference = median_seconds(5, [&] {
        auto rows = conn->execute(sql, {0.5, 0.5});
        benchmark::DoNotOptimize(rows);
    });
    for (auto _ : state) {
        // Declared outside the timed lambda so that the index can be read afterwards and its
        // destruction is not part of the measured time.
        std::optional<Result<server::stacks::StackIndex>> index;
        const double s =
            seconds_of([&] { index.emplace(server::stacks::compute(*conn, 500, 0.5f)); });
        if (!*index) return state.SkipWithError((*index).error().message.c_str());
        state.SetIterationTime(s);
        state.counters["stacks"] = static_cast<double>((**index).stacks.size());
        state.counters["photos"] = static_cast<double>((**index).catalog_of.size());
        state.counters["ratio_to_reference"] = s / reference;
        state.counters["reference_ms"] = reference * 1000;
    }
}

// Argument 1 asks for the summary and 0 for the full answer. The reference is taken first, then
// one untimed request fills the cache, and only then is the cached entry noted for comparison.
void BM_WarmRoute(benchmark::State& state) {
    if (!ready(state)) return;
    server::Request request;
    request.method = "GET";
    request.path = "/stacks";
    if (state.range(0) == 1) request.query = "summary=1";
    state.SetLabel(state.range(0) == 1 ? "summary" : "full");
    auto& cache = env().app().stack_cache;
    double reference = 0;
    {
        // This scope gives the pooled connection back before the handler runs, so the benchmark
        // does not hold one while requests are served.
        auto conn = env().app().db.read_pool.lock();
        reference = median_seconds(
            101, [&] { benchmark::DoNotOptimize(server::stacks::lrcat_fingerprint(*conn).text); });
    }
    (void)server::stacks::handle_stacks(env().created->state, request); // warm the cache
    // Returns the cached result itself, or null when there is no entry. Comparing it by identity
    // notices a replaced result even if its content is equal.
    auto cached = [&] {
        auto entry = cache.current.get();
        return entry ? entry->second : nullptr;
    };
    auto before = cached();
    std::size_t recomputes = 0;
    for (auto _ : state) {
        std::optional<Result<server::Response>> answer;
        const double s = seconds_of(
            [&] { answer.emplace(server::stacks::handle_stacks(env().created->state, request)); });
        if (!*answer) return state.SkipWithError("no answer");
        // `before` moves on to the new entry, so each replacement is counted once and not again on
        // every later request.
        if (auto now = cached(); now != before) ++recomputes, before = now;
        state.SetIterationTime(s);
        state.counters["answer_bytes"] = static_cast<double>((**answer).body.size());
        // The counters are overwritten on each pass, so a repetition reports the values of its
        // last iteration.
        state.counters["ratio_to_reference"] = s / reference;
        state.counters["reference_us"] = reference * 1e6;
    }
    state.counters["recomputes"] = static_cast<double>(recomputes);
}

// Manual time makes the library use the value given to SetIterationTime, which leaves the counter
// work and the freeing of the index out of the result.
BENCHMARK(BM_Compute)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(1))
    ->Repetitions(bench_bed::runs(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_WarmRoute)
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(bench_bed::runs(20))
    ->Repetitions(bench_bed::runs(5))
    ->ReportAggregatesOnly(true);

} // namespace
