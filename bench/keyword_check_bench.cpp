// The keyword check over a generated catalog of 100,000 keyworded photos, each with one shown
// detection (photo list, catalog keywords, matching, shown detections, verdicts), against a bare
// single scan of the keyword tables (sqlite3 stepping the keywords, the photo ids and the keyword
// links), in the same run; reports both times and their ratio, and the reader alone. The catalog
// has only the indexes Lightroom's own catalogs have on these tables.
#include "bench/bench_size.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/keywords.hpp"
#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_check.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const std::size_t kPhotos = bench_bed::sized<std::size_t>(100'000);

// Each photo: one species keyword (scientific, common, or a qualifier under a species) under
// "Birds", one trip keyword of a thousand, and for one photo in four the application's own path.
std::string keyword_sql() {
    const std::string n = std::to_string(kPhotos);
    return "INSERT INTO AgLibraryKeyword VALUES (800000, NULL, 'Birds'), (800001, 800000, 'Parus major'), "
           "(800002, 800000, 'Cyanistes caeruleus'), (800003, 800000, 'Blue Tit'), (800004, 800000, 'Great Tit'), "
           "(800005, 800000, 'Wallcreeper'), (800006, 800001, 'male'), (800100, NULL, 'Wrenlo Tree Of Life'), "
           "(800101, 800100, 'Aves'), (800102, 800101, 'Parus major');"
           "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < 1000) "
           "INSERT INTO AgLibraryKeyword SELECT 810000 + n, NULL, 'Trip ' || n FROM k;"
           "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " + n + ") "
           "INSERT INTO AgLibraryKeywordImage SELECT 3000000 + n, 800001 + n % 6 FROM k;"
           "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " + n + ") "
           "INSERT INTO AgLibraryKeywordImage SELECT 3000000 + n, 810000 + n % 1000 FROM k;"
           "WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " + n + ") "
           "INSERT INTO AgLibraryKeywordImage SELECT 3000000 + n, 800102 FROM k WHERE n % 4 = 0;"
           // Lightroom's own indexes beside the fixture's one on the links' image: the tag, and
           // the unique photo id.
           "CREATE INDEX index_AgLibraryKeywordImage_tag ON AgLibraryKeywordImage (tag);"
           "CREATE UNIQUE INDEX index_Adobe_images_id_global ON Adobe_images (id_global);";
}

struct CheckBed {
    std::filesystem::path dir;
    std::filesystem::path catalog;
    std::vector<std::string> ids;
    std::optional<server::CreatedState> created;

    bool start() {
        dir = std::filesystem::temp_directory_path() / ("wrenlo-keyword-check-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        testing_support::LrcatFixtureOptions lrcat;
        lrcat.stem = "Bench";
        lrcat.previews = false;
        lrcat.big_photos = kPhotos;
        lrcat.big_folders = 100;
        lrcat.extra_sql = {"DELETE FROM AgLibraryKeywordImage", keyword_sql()};
        catalog = testing_support::make_lrcat_fixture(dir / "catalog", lrcat).catalog;
        for (std::size_t i = 0; i < kPhotos; ++i) ids.push_back("BIG-" + std::to_string(i));

        auto files = testing_support::write_taxonomy_fixture(dir / "taxonomy");
        if (!files) return false;
        auto tax = taxonomy::TaxonomyDb::open(files->taxonomy);
        if (!tax) return false;
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) return false;
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) return false;
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) return false;
        server::ServerOptions options;
        options.app_support_dir = dir / "app-support";
        server::CreateArgs args{std::move(*handles), std::move(*tax), dir / "thumbnails", std::move(options), {}, {}};
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        // Seeded after the start-up repairs, which would otherwise walk every photo once.
        // One shown detection per photo; half put the Blue Tit first, half the Great Tit.
        const std::string n = std::to_string(kPhotos);
        auto writer = created->state.app()->db.writer.lock();
        if (!writer->execute("INSERT INTO catalogs (name, path, kind) VALUES ('Bench', ?, 'lightroom')",
                             {catalog.string()}))
            return false;
        auto seeded = writer->exec(
            "INSERT INTO images (lr_id, catalog) SELECT 'BIG-' || i, 'Bench' FROM range(" + n + ") t(i);"
            "INSERT INTO detections (image_id, state, rtdetr_confidence, candidates) SELECT id, 'to_review', 0.9, "
            "CASE WHEN id % 2 = 0 THEN '[{\"label\":\"Cyanistes caeruleus (Blue Tit)\",\"confidence\":0.91},"
            "{\"label\":\"Parus major\",\"confidence\":0.05}]' ELSE '[{\"label\":\"Parus major (Great Tit)\","
            "\"confidence\":0.88},{\"label\":\"Cyanistes caeruleus\",\"confidence\":0.1}]' END FROM images;");
        if (!seeded) {
            std::cerr << seeded.error().message << "\n";
            return false;
        }
        return true;
    }
    ~CheckBed() {
        created.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

CheckBed& bed() {
    static CheckBed state;
    static const bool ready = state.start();
    if (!ready) std::abort();
    return state;
}

std::size_t check_once() {
    auto result = server::check_keywords(bed().created->state, std::string("Bench"));
    if (!result) {
        std::cerr << result.error() << "\n";
        std::abort();
    }
    // The answer's bytes, for comparing two builds on the same data.
    if (const char* dump = std::getenv("WRENLO_KEYWORD_CHECK_DUMP")) {
        if (std::FILE* out = std::fopen(dump, "wb")) {
            const std::string text = result->dump();
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
        }
    }
    return (*result)["total"].get<std::size_t>();
}

std::size_t read_once() {
    auto conn = lrcat::open_catalog(bed().catalog);
    if (!conn) std::abort();
    auto paths = lrcat::read_keyword_paths(*conn, bed().ids);
    if (!paths) std::abort();
    return paths->size();
}

// Steps every row of the three tables the reader needs, reading each column; the rows seen.
std::size_t bare_scan_once() {
    sqlite3* db = nullptr;
    const std::string uri = "file:" + bed().catalog.string() + "?immutable=1";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
        std::abort();
    std::size_t rows = 0;
    for (const char* sql : {"SELECT id_local, name, parent FROM AgLibraryKeyword",
                            "SELECT id_local, id_global FROM Adobe_images",
                            "SELECT image, tag FROM AgLibraryKeywordImage"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c)
                benchmark::DoNotOptimize(sqlite3_column_text(st, c));
            ++rows;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
}

void BM_KeywordCheck(benchmark::State& state) {
    std::size_t rows = 0;
    for (auto _ : state) benchmark::DoNotOptimize(rows = check_once());
    state.counters["contradicted"] = static_cast<double>(rows);
}
BENCHMARK(BM_KeywordCheck)->Unit(benchmark::kMillisecond);

void BM_ReadKeywordPaths(benchmark::State& state) {
    std::size_t photos = 0;
    for (auto _ : state) benchmark::DoNotOptimize(photos = read_once());
    state.counters["photos"] = static_cast<double>(photos);
}
BENCHMARK(BM_ReadKeywordPaths)->Unit(benchmark::kMillisecond);

// Each iteration times the check, the reader and the bare scan one after the other, so that
// the load of a shared machine weighs on all three alike; the medians are reported.
void BM_KeywordCheckRatio(benchmark::State& state) {
    std::vector<double> check_ms, read_ms, bare_ms;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    bed(); // built before the clock starts
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(check_once());
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(read_once());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(bare_scan_once());
        auto t3 = Clock::now();
        check_ms.push_back(ms(t0, t1));
        read_ms.push_back(ms(t1, t2));
        bare_ms.push_back(ms(t2, t3));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double check = median(check_ms), read = median(read_ms), bare = median(bare_ms);
    state.counters["ms_check"] = check;
    state.counters["ms_read"] = read;
    state.counters["ms_bare_scan"] = bare;
    state.counters["ratio"] = check / bare;
    state.counters["read_ratio"] = read / bare;
    std::printf("keyword check %.0f ms, reader %.0f ms, bare scan of the keyword tables %.0f ms "
                "(medians of %zu): ratio %.2f (reader %.2f)\n",
                check, read, bare, check_ms.size(), check / bare, read / bare);
}
BENCHMARK(BM_KeywordCheckRatio)->Iterations(bench_bed::runs(7))->Unit(benchmark::kMillisecond);

} // namespace
