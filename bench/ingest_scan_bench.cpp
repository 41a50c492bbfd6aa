// Scan roads.
// (1) 200 generated JPEGs through the folder scan workers with the stand-in detector and species
//     encoder; in the same run the reference per photo: a bare scaled decode and one storing
//     transaction (one thread), and the model compute of the same pixels (one detector run, one
//     encoder run per box). Reports photos/s, "ratio" = road wall time / reference time and
//     "ratio_with_models" = road wall time / (reference + model compute). The road runs on
//     `scan_workers()` threads: "ratio_same_threads" = road wall time / the wall time of the
//     same bare work (decode, models, one transaction per photo on the one shared writer) with
//     the files shared out over as many threads. Beside it the bare import of a photo (read,
//     TurboJPEG scaled decode, box thumbnail to short side 800 at quality 85, one transaction
//     with its images row), one thread: "cpu_per_photo_ms" of both (the road's CPU of every
//     thread) and "import_cpu_ratio" = the road's CPU / the bare import's. DuckDB runs with the
//     thread count the server gives it while an analysis batch runs ("db_threads").
// (2) A generated catalog of 100,000 photos with a preview entry each: enumeration, preview index
//     and the default selection, against SQLite stepping the same statements bare; "ratio".
#include "bench/bench_size.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/bioclip/engine.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/image_source/decode.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/photos.hpp"
#include "core/lrcat/previews.hpp"
#include "core/lrcat/scope.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/batch/scan_workers.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lrcat_scan_workers.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

const std::size_t kScanPhotos = bench_bed::sized<std::size_t>(200);
constexpr std::uint32_t kScanWidth = 1200;
constexpr std::uint32_t kScanHeight = 800;
const std::size_t kScanIndexRows = bench_bed::sized<std::size_t>(1000, 100);
const std::size_t kCatalogPhotos = bench_bed::sized<std::size_t>(100000);

using ScanBenchClock = std::chrono::steady_clock;

double scan_bench_ms(ScanBenchClock::time_point from) {
    return std::chrono::duration<double, std::milli>(ScanBenchClock::now() - from).count();
}

struct FolderBenchFixture {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::vector<std::filesystem::path> files;
    inference::Detector detector;
    std::shared_ptr<bioclip::BioclipEngine> engine;
    std::string error;

    FolderBenchFixture() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-scan-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "thumbnails");
        std::filesystem::create_directories(dir / "photos");
        auto models = bench_bed::make_tiny_models(dir, kScanIndexRows);
        if (!models.error.empty()) {
            error = models.error;
            return;
        }
        for (std::size_t i = 0; i < kScanPhotos; ++i) {
            const auto path = dir / "photos" / ("p" + std::to_string(i) + ".jpg");
            bench_bed::write_bytes(path,
                                   bench_bed::red_photo_jpeg(i, kScanWidth, kScanHeight, 85, 5u));
            files.push_back(path);
        }
        created.emplace(bench_bed::make_bench_state(dir, [](db::Connection& conn) {
            if (!conn.execute(
                    "INSERT INTO sessions (id, catalog, image_count) VALUES (1, 'Bench', 0)"))
                std::abort();
        }));
        bench_bed::install_tiny_models(app(), models);
        detector = models.detector;
        engine = models.engine;
        // The import is an analysis batch: the server caps DuckDB's threads while it runs.
        bench_bed::cap_db_threads(*created, db_threads, error);
    }
    std::int64_t db_threads = 0;
    ~FolderBenchFixture() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }

    /// One folder run over every file under fresh identifiers; milliseconds of wall time.
    double run_once(std::uint64_t serial) {
        return bench_bed::run_folder_once(*created, 1000 + serial, 1,
                                          "fp:bench-" + std::to_string(serial) + "-", files);
    }

    /// One photo's row in its own transaction on the shared writer, as a bare store would.
    void store_reference_row(const std::string& lr_id, std::size_t i) {
        auto guard = app().db.writer.lock();
        (void)guard.conn().execute("BEGIN TRANSACTION");
        (void)guard.conn().execute(
            "INSERT INTO images (lr_id, catalog, lr_path, session_id) VALUES (?, 'Ref', ?, 1)",
            {lr_id, files[i].string()});
        (void)guard.conn().execute("COMMIT");
    }

    /// The bare import, one thread: read, TurboJPEG decode at the smallest scale still covering
    /// short side 800, a box thumbnail to short side 800 at quality 85 and one transaction with
    /// the images row, per photo.
    void bare_import_once(std::uint64_t serial) {
        tjhandle tj = tjInitDecompress();
        std::vector<unsigned char> pixels;
        for (std::size_t i = 0; i < files.size(); ++i) {
            auto bytes = bench_bed::file_bytes(files[i]);
            int w = 0, h = 0, subsamp = 0, colorspace = 0;
            if (tjDecompressHeader3(tj, bytes.data(), (unsigned long)bytes.size(), &w, &h,
                                    &subsamp, &colorspace) != 0)
                std::abort();
            tjscalingfactor scale{1, 1};
            for (int denom : {8, 4, 2})
                if (std::min(TJSCALED(w, (tjscalingfactor{1, denom})),
                             TJSCALED(h, (tjscalingfactor{1, denom}))) >= 800) {
                    scale = {1, denom};
                    break;
                }
            const int sw = TJSCALED(w, scale), sh = TJSCALED(h, scale);
            pixels.resize(std::size_t(sw) * sh * 3);
            if (tjDecompress2(tj, bytes.data(), (unsigned long)bytes.size(), pixels.data(), sw, 0,
                              sh, TJPF_RGB, 0) != 0)
                std::abort();
            const auto thumb = box_shrink(pixels, sw, sh, 800);
            auto jpeg = inference::encode_jpeg_rgb(thumb.rgb, thumb.width, thumb.height, 85);
            benchmark::DoNotOptimize(jpeg);
            store_reference_row("bare-" + std::to_string(serial) + "-" + std::to_string(i), i);
        }
        tjDestroy(tj);
    }

    struct Rgb {
        std::vector<std::uint8_t> rgb;
        std::uint32_t width = 0, height = 0;
    };

    /// Box filter: each output pixel the mean of the source pixels its area covers.
    static Rgb box_shrink(const std::vector<unsigned char>& src, int w, int h, int short_side) {
        const double f = std::min(1.0, double(short_side) / std::min(w, h));
        Rgb out;
        out.width = std::uint32_t(std::max(1L, std::lround(w * f)));
        out.height = std::uint32_t(std::max(1L, std::lround(h * f)));
        out.rgb.resize(std::size_t(out.width) * out.height * 3);
        for (std::uint32_t y = 0; y < out.height; ++y) {
            const int y0 = int(std::uint64_t(y) * h / out.height);
            const int y1 = std::max(y0 + 1, int(std::uint64_t(y + 1) * h / out.height));
            for (std::uint32_t x = 0; x < out.width; ++x) {
                const int x0 = int(std::uint64_t(x) * w / out.width);
                const int x1 = std::max(x0 + 1, int(std::uint64_t(x + 1) * w / out.width));
                unsigned sum[3] = {0, 0, 0};
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        for (int c = 0; c < 3; ++c)
                            sum[c] += src[(std::size_t(sy) * w + sx) * 3 + c];
                const unsigned n = unsigned((y1 - y0) * (x1 - x0));
                for (int c = 0; c < 3; ++c)
                    out.rgb[(std::size_t(y) * out.width + x) * 3 + c] =
                        std::uint8_t((sum[c] + n / 2) / n);
            }
        }
        return out;
    }

    /// One detector run on the pixels and one encoder run per box it found.
    void run_models(const image_source::RgbaImage& decoded) {
        auto found =
            inference::run_rtdetr_sync(detector, decoded.rgba, decoded.width, decoded.height);
        if (!found) std::abort();
        for (const auto& box : *found)
            (void)engine->classify_sync_unfiltered(decoded.rgba, decoded.width, decoded.height,
                                                   box, 5);
    }

    /// The reference: read, scaled decode and one storing transaction per photo, one thread.
    double reference_once(std::uint64_t serial) {
        const auto start = ScanBenchClock::now();
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto bytes = bench_bed::file_bytes(files[i]);
            auto decoded = image_source::decode_image_bytes(bytes, files[i]);
            benchmark::DoNotOptimize(decoded);
            store_reference_row("ref-" + std::to_string(serial) + "-" + std::to_string(i), i);
        }
        return scan_bench_ms(start);
    }

    /// The whole bare work of a photo (read, scaled decode, model compute, one storing
    /// transaction) with the files shared out over `threads` threads the way the road's workers
    /// take them, every thread storing through the one writer; milliseconds of wall time.
    double same_threads_once(std::uint64_t serial, std::size_t threads) {
        std::atomic<std::size_t> next{0};
        const auto start = ScanBenchClock::now();
        {
            std::vector<std::jthread> pool;
            pool.reserve(threads);
            for (std::size_t t = 0; t < threads; ++t)
                pool.emplace_back([&] {
                    for (std::size_t i = next.fetch_add(1); i < files.size();
                         i = next.fetch_add(1)) {
                        const auto bytes = bench_bed::file_bytes(files[i]);
                        auto decoded = image_source::decode_image_bytes(bytes, files[i]);
                        if (!decoded) std::abort();
                        run_models(*decoded);
                        store_reference_row("ref-n-" + std::to_string(serial) + "-" +
                                                std::to_string(i),
                                            i);
                    }
                });
        }
        return scan_bench_ms(start);
    }

    /// The model compute of every photo, one thread: one detector run on its decoded pixels
    /// and one encoder run per box; milliseconds, decoding left out.
    double models_once() {
        double ms = 0;
        for (const auto& file : files) {
            const auto bytes = bench_bed::file_bytes(file);
            auto decoded = image_source::decode_image_bytes(bytes, file);
            if (!decoded) std::abort();
            const auto start = ScanBenchClock::now();
            run_models(*decoded);
            ms += scan_bench_ms(start);
        }
        return ms;
    }
};

FolderBenchFixture& folder_bench_fixture() {
    static FolderBenchFixture f;
    return f;
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

void BM_FolderScan200Photos(benchmark::State& state) {
    auto& f = folder_bench_fixture();
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    std::uint64_t serial = 0;
    double road_ms = 0;
    double reference_ms = 0;
    double model_ms = 0;
    double same_threads_ms = 0;
    double road_cpu_ms = 0;
    double bare_cpu_ms = 0;
    // As many threads as the road's workers (run_folder_workers caps them at the item count).
    const std::size_t threads = std::min<std::size_t>(server::scan_workers(), kScanPhotos);
    for (auto _ : state) {
        ++serial;
        double cpu = process_cpu_ms();
        road_ms += f.run_once(serial);
        road_cpu_ms += process_cpu_ms() - cpu;
        cpu = process_cpu_ms();
        f.bare_import_once(serial);
        bare_cpu_ms += process_cpu_ms() - cpu;
        reference_ms += f.reference_once(serial);
        model_ms += f.models_once();
        same_threads_ms += f.same_threads_once(serial, threads);
    }
    const double runs = double(serial);
    state.counters["photos_per_s"] = double(kScanPhotos) * runs / (road_ms / 1000.0);
    state.counters["road_ms"] = road_ms / runs;
    state.counters["reference_ms"] = reference_ms / runs;
    state.counters["model_ms"] = model_ms / runs;
    state.counters["ratio"] = road_ms / reference_ms;
    state.counters["ratio_with_models"] = road_ms / (reference_ms + model_ms);
    state.counters["threads"] = double(threads);
    state.counters["db_threads"] = double(f.db_threads);
    state.counters["same_threads_ms"] = same_threads_ms / runs;
    state.counters["ratio_same_threads"] = road_ms / same_threads_ms;
    const double photos = double(kScanPhotos) * runs;
    state.counters["cpu_per_photo_ms"] = road_cpu_ms / photos;
    state.counters["bare_import_cpu_per_photo_ms"] = bare_cpu_ms / photos;
    state.counters["import_cpu_ratio"] = road_cpu_ms / bare_cpu_ms;
    // The model compute taken out (its one-thread time stands for its CPU).
    state.counters["import_cpu_ratio_less_models"] = (road_cpu_ms - model_ms) / bare_cpu_ms;
}
BENCHMARK(BM_FolderScan200Photos)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(2));

struct CatalogBenchFixture {
    std::filesystem::path dir;
    testing_support::LrcatFixture fx;
    server::KnownLrcatPhotos known;

    CatalogBenchFixture() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "wrenlo-scan-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data());
        testing_support::LrcatFixtureOptions options;
        options.big_photos = kCatalogPhotos;
        options.big_folders = 500;
        fx = testing_support::make_lrcat_fixture(dir, options);
        // One preview entry per generated photo.
        sqlite3* db = nullptr;
        if (sqlite3_open((fx.previews / "previews.db").c_str(), &db) != SQLITE_OK) std::abort();
        const std::string fill =
            "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
            std::to_string(kCatalogPhotos) +
            ") INSERT INTO ImageCacheEntry SELECT 3000000 + n, printf('U%07d-BENCH', n), "
            "printf('dg%d', n), 'AB' FROM k";
        if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
        sqlite3_close(db);
        // Half the photos known: a quarter with a current signature, a quarter with an older one.
        for (std::size_t n = 0; n < kCatalogPhotos / 2; ++n)
            known["BIG-" + std::to_string(n)] = server::KnownLrcatPhoto{
                "d:dg" + std::to_string(n % 2 == 0 ? n : n + 1), std::nullopt};
    }
    ~CatalogBenchFixture() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

CatalogBenchFixture& catalog_bench_fixture() {
    static CatalogBenchFixture f;
    return f;
}

std::size_t scan_bench_step_all(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::size_t bytes = 0;
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
                sqlite3_column_text(st, c);
                bytes += std::size_t(sqlite3_column_bytes(st, c));
            } else {
                benchmark::DoNotOptimize(sqlite3_column_double(st, c));
            }
        }
    sqlite3_finalize(st);
    return bytes;
}

/// The same two statements stepped through SQLite's C interface, every column read, nothing
/// kept; milliseconds. `extra_flags` SQLITE_OPEN_NOMUTEX opens the connections as the road does
/// (no lock per call); 0 keeps SQLite's serialized default, the reference of earlier runs.
double catalog_bare_ms(const CatalogBenchFixture& f, int extra_flags) {
    const auto start = ScanBenchClock::now();
    sqlite3* catalog = nullptr;
    sqlite3* previews = nullptr;
    const std::string a = lrcat::sqlite_uri(f.fx.catalog) + "?mode=ro";
    const std::string b = lrcat::sqlite_uri(f.fx.previews / "previews.db") + "?mode=ro";
    const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | extra_flags;
    sqlite3_open_v2(a.c_str(), &catalog, flags, nullptr);
    sqlite3_open_v2(b.c_str(), &previews, flags, nullptr);
    std::size_t bytes = scan_bench_step_all(catalog, lrcat::enumerate_photos_sql());
    bytes += scan_bench_step_all(previews, "SELECT CAST(imageId AS INTEGER), uuid, digest, "
                                           "orientation FROM ImageCacheEntry");
    sqlite3_close_v2(catalog);
    sqlite3_close_v2(previews);
    benchmark::DoNotOptimize(bytes);
    return scan_bench_ms(start);
}

// Enumeration, preview index and default selection; "ratio" against the bare SQLite reads of the
// same columns on connections opened like the road's, measured in the same iterations;
// "ratio_to_serialized" against the same reads with SQLite's per-call lock. The road also runs
// the open's probe and the row count that sizes the list, which the bare reads leave out:
// "count_ms" is that count alone.
void BM_CatalogSelection100k(benchmark::State& state) {
    auto& f = catalog_bench_fixture();
    std::size_t selected = 0;
    double road_ms = 0;
    double bare_ms = 0;
    double serialized_ms = 0;
    double count_ms = 0;
    double enumerate_ms = 0;
    double index_ms = 0;
    double select_ms = 0;
    for (auto _ : state) {
        const auto start = ScanBenchClock::now();
        auto catalog = lrcat::open_catalog(f.fx.catalog);
        auto previews_db = lrcat::open_sqlite_immutable(f.fx.previews / "previews.db");
        if (!catalog || !previews_db) {
            state.SkipWithError("catalog did not open");
            return;
        }
        auto rows = lrcat::enumerate_photos(*catalog);
        enumerate_ms += scan_bench_ms(start);
        const auto index_start = ScanBenchClock::now();
        auto previews = lrcat::preview_index(*previews_db);
        index_ms += scan_bench_ms(index_start);
        if (!rows || !previews) {
            state.SkipWithError("catalog did not read");
            return;
        }
        const auto select_start = ScanBenchClock::now();
        auto selection = server::select_lrcat_rows(std::move(*rows), "", f.known, *previews, true);
        select_ms += scan_bench_ms(select_start);
        selected = selection.acquire.size();
        benchmark::DoNotOptimize(selection);
        road_ms += scan_bench_ms(start);
        bare_ms += catalog_bare_ms(f, SQLITE_OPEN_NOMUTEX);
        serialized_ms += catalog_bare_ms(f, 0);
        const auto count_start = ScanBenchClock::now();
        benchmark::DoNotOptimize(lrcat::count_photos(*catalog));
        count_ms += scan_bench_ms(count_start);
    }
    state.counters["photos"] = double(kCatalogPhotos);
    state.counters["selected"] = double(selected);
    state.counters["road_ms"] = road_ms / double(state.iterations());
    state.counters["sqlite_ms"] = bare_ms / double(state.iterations());
    state.counters["ratio"] = road_ms / bare_ms;
    state.counters["sqlite_serialized_ms"] = serialized_ms / double(state.iterations());
    state.counters["ratio_to_serialized"] = road_ms / serialized_ms;
    state.counters["count_ms"] = count_ms / double(state.iterations());
    state.counters["enumerate_ms"] = enumerate_ms / double(state.iterations());
    state.counters["index_ms"] = index_ms / double(state.iterations());
    state.counters["select_ms"] = select_ms / double(state.iterations());
}
BENCHMARK(BM_CatalogSelection100k)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

} // namespace
