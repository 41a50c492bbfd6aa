// Trip placement over a whole library: `trips::apply(All)` over 200,000 photos and 50 trips
// (with stages), once placing every eligible photo and once with nothing left to change, against
// a bare count over the same photo-trip join; the times and their ratios.
#include "bench/bench_size.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/trips/placement.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 200,000 photos over two years (one in ten with its own point), a detection on every other
// photo, 40 trips of ten days with a point every 18 days and 10 stages of three days.
constexpr const char* FILL[] = {
    "INSERT INTO images (lr_id, captured_at, lat, lon) SELECT 'p' || i, TIMESTAMP '2024-01-01 "
    "10:00:00' + to_days(CAST(i % 730 AS INTEGER)), CASE WHEN i % 10 = 0 THEN 48.85 END, CASE "
    "WHEN i % 10 = 0 THEN 2.35 END FROM range(200000) t(i)",
    "INSERT INTO detections (image_id, state, candidates) SELECT id, 'to_review', '[]' FROM "
    "images WHERE id % 2 = 0",
    "INSERT INTO trips (start_date, end_date, place, lat, lon, accuracy_m, country, country_code) "
    "SELECT DATE '2024-01-01' + CAST(k * 18 AS INTEGER), DATE '2024-01-10' + CAST(k * 18 AS "
    "INTEGER), 'Place ' || k, -19.0 + k * 0.1, 16.0, 25000, 'Namibia', 'NA' FROM range(40) t(k)",
    "INSERT INTO trips (start_date, end_date, place, lat, lon, accuracy_m, country, country_code, "
    "parent_id) SELECT DATE '2024-01-03' + CAST(k * 72 AS INTEGER), DATE '2024-01-05' + CAST(k * "
    "72 AS INTEGER), 'Stage ' || k, -22.0, 17.0, 25000, 'Namibia', 'NA', 1 + k * 4 FROM range(10) "
    "t(k)",
};

// Takes rows by trip_id, so the first round changes nothing, as the fill statements leave that
// column unset. Later rounds need it: without it the first timed run would find the photos already
// placed and the benchmark would stop with an error.
constexpr const char* RESET =
    "UPDATE images SET lat = NULL, lon = NULL, location_accuracy_m = NULL, location = NULL, "
    "country = NULL, country_code = NULL, location_manual = FALSE, trip_id = NULL, "
    "pre_trip_location = NULL, pre_trip_country = NULL, pre_trip_country_code = NULL "
    "WHERE trip_id IS NOT NULL";

// BETWEEN includes both end dates, and a photo taken on a stage day counts twice, once for the
// trip and once for its stage. With the rows filled above, the 40 trips give 109,598 pairs and the
// 10 stages 8,220, so the count is 117,818. Photos with their own point are counted too.
constexpr const char* BARE =
    "SELECT count(*) FROM images i JOIN trips t ON CAST(i.captured_at AS DATE) BETWEEN "
    "t.start_date AND t.end_date AND t.lat IS NOT NULL AND t.lon IS NOT NULL";

// Owns a temporary folder, named by process id so that parallel runs stay apart, and a connection
// to the database in it. The connection is set only after every build step succeeded, so an empty
// one means a failed build.
struct Bed {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("wrenlo-trips-bench-" + std::to_string(::getpid()));
    std::optional<db::Connection> conn;

    Bed() {
        // A killed run leaves its folder behind, and process ids are reused.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) return;
        auto connected = db::Connection::connect(*database);
        if (!connected || !database_migrations::run_migrations(*connected)) return;
        // Order matters: detections select from images, and stages name their parent by id,
        // counting on trip ids that run from 1 in insert order. Stage k = 1 starts on 15 March
        // 2024 with parent 5, the trip of 13 to 22 March.
        for (const char* sql : FILL)
            if (!connected->exec(sql)) return;
        conn = std::move(*connected);
    }
    ~Bed() {
        // Members are destroyed only after this body, so the connection is dropped by hand before
        // its files are deleted.
        conn.reset();
        std::error_code ec;
        // The error_code overload keeps a failed delete from throwing out of the destructor.
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_TripsApplyAllVsBareJoin(benchmark::State& state) {
    Bed bed;
    if (!bed.conn) {
        state.SkipWithError("bench database could not be built");
        return;
    }
    db::Connection& conn = *bed.conn;
    double place_s = 0, unchanged_s = 0, bare_s = 0;
    std::size_t placed = 0;
    for (auto _ : state) {
        // Keeps the reset out of the reported iteration time, which covers the three steps below
        // together; the counters split them.
        state.PauseTiming();
        if (!conn.exec(RESET)) {
            state.SkipWithError("the photos could not be reset");
            return;
        }
        state.ResumeTiming();
        auto started = Clock::now();
        auto changed = trips::apply(conn, trips::ApplyAll{});
        place_s += seconds_since(started);
        if (!changed || changed->empty()) {
            state.SkipWithError("the placement run placed nothing");
            return;
        }
        placed = changed->size();
        started = Clock::now();
        // No reset in between: this run must find everything placed and return an empty list.
        auto again = trips::apply(conn, trips::ApplyAll{});
        unchanged_s += seconds_since(started);
        if (!again || !again->empty()) {
            state.SkipWithError("the second run changed photos");
            return;
        }
        started = Clock::now();
        auto bare = conn.query(BARE);
        bare_s += seconds_since(started);
        if (!bare) {
            state.SkipWithError(bare.error().message.c_str());
            return;
        }
    }
    const double rounds = static_cast<double>(state.iterations());
    // The count of the last round, not an average.
    state.counters["placed"] = static_cast<double>(placed);
    state.counters["place_ms"] = place_s * 1000.0 / rounds;
    state.counters["unchanged_ms"] = unchanged_s * 1000.0 / rounds;
    state.counters["bare_ms"] = bare_s * 1000.0 / rounds;
    // Both sums span the same rounds, so their ratio needs no division by rounds.
    state.counters["place_over_bare"] = bare_s > 0 ? place_s / bare_s : 0;
    state.counters["unchanged_over_bare"] = bare_s > 0 ? unchanged_s / bare_s : 0;
}
BENCHMARK(BM_TripsApplyAllVsBareJoin)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(5));

} // namespace
