// The direct scan of a generated catalog of 2,000 photos, each with a 256 and a 1024 preview
// level (red-dominant, so the stand-in detector boxes them and the species encoder runs), from
// enumeration to the end of the batch with the default number of workers. In the same run, the
// bare work: choose, read and decode the same preview level of every photo (one thread).
// Reports photos/s, "ratio" = scan wall time / bare decode time, and the metadata pass over one
// tranche of 1000 known photos: its time and the longest wait of a probe for the writer meanwhile.
#include "bench/bench_size.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/photos.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/display_build.hpp"
#include "desktop/lightroom/lr_preview.hpp"
#include "desktop/lightroom/lrcat_metadata_pass.hpp"
#include "desktop/lightroom/lrcat_scan.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace {

const std::size_t kCatalogScanPhotos = bench_bed::sized<std::size_t>(2000, 20);
const std::size_t kCatalogScanIndexRows = bench_bed::sized<std::size_t>(1000, 100);
/// The metadata pass's photos: one tranche, or every photo of the smoke run's smaller catalog.
const std::size_t kTranchePhotos = std::min(server::LRCAT_META_TRANCHE, kCatalogScanPhotos);
constexpr std::uint32_t kLevelWidth = 1024;
constexpr std::uint32_t kLevelHeight = 683;
constexpr const char* kBenchCatalog = "Bench";

using CatalogScanClock = std::chrono::steady_clock;

double catalog_scan_ms(CatalogScanClock::time_point from) {
    return std::chrono::duration<double, std::milli>(CatalogScanClock::now() - from).count();
}

/// Spread like Lightroom's random uuids: one preview folder (first four characters) per photo.
std::string catalog_scan_uuid(std::size_t n) {
    return fmt::format("{:04X}-{:06d}-BENCH", (n * 40503u) & 0xFFFFu, n);
}

struct CatalogScanFixture {
    std::filesystem::path dir;
    testing_support::LrcatFixture catalog;
    std::optional<server::CreatedState> created;
    std::string error;

    CatalogScanFixture() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-catalog-scan-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        auto models = bench_bed::make_tiny_models(dir, kCatalogScanIndexRows);
        if (!models.error.empty()) {
            error = models.error;
            return;
        }
        testing_support::LrcatFixtureOptions options;
        options.stem = kBenchCatalog;
        options.big_photos = kCatalogScanPhotos;
        options.big_folders = 20;
        catalog = testing_support::make_lrcat_fixture(dir / "catalog", options);
        {
            testing_support::FixtureDb previews(catalog.previews / "previews.db");
            previews.exec("BEGIN");
            for (std::size_t n = 0; n < kCatalogScanPhotos; ++n) {
                const std::string uuid = catalog_scan_uuid(n);
                const std::string digest = "dg" + std::to_string(n);
                previews.exec(fmt::format("INSERT INTO ImageCacheEntry VALUES ({}, '{}', '{}', "
                                          "'AB')",
                                          3000000 + n, uuid, digest));
                testing_support::write_level(catalog.previews, uuid, digest, 256, 256, 171);
                const auto level = testing_support::preview_dir(catalog.previews, uuid) /
                                   (uuid + "-" + digest + "_1024");
                bench_bed::write_bytes(
                    level, bench_bed::red_photo_jpeg(n, kLevelWidth, kLevelHeight, 85, 9u));
            }
            previews.exec("COMMIT");
        }
        const std::string path = catalog.catalog.string();
        created.emplace(bench_bed::make_bench_state(dir, [&](db::Connection& conn) {
            if (!conn.execute("INSERT INTO catalogs (name, path, kind) VALUES (?, ?, 'lightroom')",
                              {std::string(kBenchCatalog), path}))
                std::abort();
        }));
        bench_bed::install_tiny_models(app(), models);
    }
    ~CatalogScanFixture() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    std::int64_t count(const std::string& sql) {
        auto guard = app().db.writer.lock();
        auto rows = guard->execute(sql);
        return rows && rows->row_count() > 0 ? rows->get_int64(0, 0).value_or(-1) : -1;
    }

    /// The bare work: the level the scan picks, read and decoded, for every photo; one thread.
    double bare_decode_ms() {
        const auto start = CatalogScanClock::now();
        const auto orient = server::PreviewOrient::from_lr_code("AB");
        for (std::size_t n = 0; n < kCatalogScanPhotos; ++n) {
            auto level = server::pick_preview_level(catalog.previews, catalog_scan_uuid(n),
                                                    "dg" + std::to_string(n), 1600);
            if (!level) std::abort();
            auto bytes = server::read_whole_file(level->path);
            if (!bytes) std::abort();
            auto decoded = server::decode_preview_rgba_bytes(*bytes, orient);
            if (!decoded) std::abort();
            benchmark::DoNotOptimize(decoded);
        }
        return catalog_scan_ms(start);
    }
};

CatalogScanFixture& catalog_scan_fixture() {
    static CatalogScanFixture f;
    return f;
}

/// Locks and releases the writer again and again; keeps the longest wait.
class WriterProbe {
public:
    explicit WriterProbe(server::AppState& app)
        : thread_([this, &app] {
              while (!stop_.load()) {
                  const auto start = CatalogScanClock::now();
                  { auto guard = app.db.writer.lock(); }
                  longest_ = std::max(longest_.load(), catalog_scan_ms(start));
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    double stop() {
        stop_ = true;
        thread_.join();
        return longest_;
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

/// Runs the metadata pass over the catalog's first 1000 photos on `server_state` and records
/// its time and the longest wait of a writer probe meanwhile.
void catalog_scan_tranche(benchmark::State& state, const server::ServerState& server_state,
                          const std::filesystem::path& catalog) {
    auto opened = lrcat::open_catalog(catalog);
    if (!opened) return state.SkipWithError("catalog did not open");
    auto photos = lrcat::enumerate_photos(*opened);
    if (!photos || photos->size() < kTranchePhotos)
        return state.SkipWithError("catalog did not read");
    photos->resize(kTranchePhotos);
    server::AppState& app = *server_state.app();
    constexpr std::uint64_t kPassRun = 1'000'000;
    {
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.run_id = kPassRun;
        app.work.batch.control = server::BatchControl::run;
    }
    WriterProbe probe(app);
    const auto pass_start = CatalogScanClock::now();
    const bool complete = server::run_lrcat_metadata_pass(server_state, *photos, catalog.string(),
                                                          kBenchCatalog, kPassRun, false);
    const double pass_ms = catalog_scan_ms(pass_start);
    const double longest_wait = probe.stop();
    if (!complete) return state.SkipWithError("metadata pass stopped early");
    state.counters["tranche_1000_ms"] = pass_ms;
    state.counters["writer_wait_max_ms"] = longest_wait;
}

void BM_CatalogScan2000Photos(benchmark::State& state) {
    auto& f = catalog_scan_fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    double scan_ms = 0, bare_ms = 0;
    for (auto _ : state) {
        const auto start = CatalogScanClock::now();
        server::run_lrcat_scan(f.created->state, kBenchCatalog, f.catalog.catalog.string(), "",
                               {});
        scan_ms += catalog_scan_ms(start);
        bare_ms += f.bare_decode_ms();
    }
    const auto analysed =
        f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Bench' AND analyzed_at IS NOT NULL");
    if (analysed != std::int64_t(kCatalogScanPhotos))
        return state.SkipWithError(fmt::format("{} photo(s) analysed", analysed).c_str());
    state.counters["photos_per_s"] = double(kCatalogScanPhotos) * 1000.0 / scan_ms;
    state.counters["scan_ms"] = scan_ms;
    state.counters["bare_decode_ms"] = bare_ms;
    state.counters["ratio"] = scan_ms / bare_ms;
    state.counters["workers"] = double(server::scan_workers());

    // One metadata tranche over 1000 of the photos now known, with the writer probed meanwhile.
    catalog_scan_tranche(state, f.created->state, f.catalog.catalog);
}
BENCHMARK(BM_CatalogScan2000Photos)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(1));

// The metadata tranche alone, on a store that knows the 2,000 photos without having analysed
// them (positions and places stored as the catalog has them).
void BM_CatalogMetadataTranche1000(benchmark::State& state) {
    auto& f = catalog_scan_fixture();
    if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
    for (auto _ : state) {
        const auto store = f.dir / ("meta-" + std::to_string(state.iterations()));
        std::filesystem::create_directories(store);
        auto created = bench_bed::make_bench_state(store, [](db::Connection& conn) {
            if (!conn.execute("INSERT INTO images (lr_id, catalog, lat, lon, country) SELECT "
                              "'BIG-' || i, ?, 45.0, 5.0, 'France' FROM range(?) t(i)",
                              {std::string(kBenchCatalog), std::int64_t(kCatalogScanPhotos)}))
                std::abort();
        });
        catalog_scan_tranche(state, created.state, f.catalog.catalog);
    }
}
BENCHMARK(BM_CatalogMetadataTranche1000)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(1));

} // namespace
