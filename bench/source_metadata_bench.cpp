// Source metadata import: one 1,000-photo chunk applied through the temporary table and the
// set-based statements, against the same chunk written as 1,000 single-row UPDATEs, in one run
// over a generated 100,000-photo database; reports both times and their ratio.
#include "bench/bench_size.hpp"
#include "core/database/database.hpp"
#include "desktop/sources/source_metadata.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
// Seeds a temporary database, then in each iteration times two ways of writing metadata to the
// same thousand rows: one call to `apply_source_metadata_with`, then a loop of single UPDATEs.
// `chunk_metas` builds the input for both outside the timed stretches, and the two sums of seconds
// become means per iteration at the end. The total must hold at least one full chunk, because the
// chunk number is taken modulo `kPhotos / kChunk`.
const int kPhotos = bench_bed::sized<int>(100'000);
constexpr int kChunk = 1'000;

// Makes values that depend on `round`, so consecutive rounds differ: round 0 gives "Body 0", focal
// length 100 and rating 0, round 1 gives "Body 1", 101 and 1. The keys "p0", "p1" and so on match
// the seeded ids. Latitude and longitude are set for every photo, which the UPDATE loop relies on
// when it dereferences them.
std::unordered_map<std::string, image_source::PhotoMeta> chunk_metas(int chunk, int round) {
    std::unordered_map<std::string, image_source::PhotoMeta> metas;
    for (int i = chunk * kChunk; i < (chunk + 1) * kChunk; ++i) {
        image_source::PhotoMeta m;
        m.camera_make = "Maker";
        m.camera_model = "Body " + std::to_string(round);
        m.lens = "Lens 100-400";
        m.focal_mm = 100.0 + round;
        m.iso = "800";
        m.aperture = "5.6";
        m.shutter_speed = "1/1000";
        m.captured_at = "2024-05-01 10:00:00";
        m.rating = round % 6;
        m.lat = 45.0f + static_cast<float>(round % 7) * 0.01f;
        m.lon = 6.0f;
        metas.emplace("p" + std::to_string(i), std::move(m));
    }
    return metas;
}

void BM_SourceMetadataChunkVsSingleUpdates(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("wrenlo-bench-meta-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        auto conn = database::open(dir / "wrenlo.duckdb");
        if (!conn) {
            state.SkipWithError(conn.error().message.c_str());
            return;
        }
        // The CHECKPOINT writes the seeded rows into the database file now, so that this work is
        // done before the first timed write.
        auto seeded = conn->exec(
            "INSERT INTO images (lr_id, catalog, rating, lat, lon) SELECT 'p' || i, 'Main', 1, "
            "44.0, 5.0 FROM range(" + std::to_string(kPhotos) + ") t(i); CHECKPOINT");
        if (!seeded) {
            state.SkipWithError(seeded.error().message.c_str());
            return;
        }
        double chunk_s = 0, single_s = 0;
        int round = 0;
        for (auto _ : state) {
            // `round` grows by 2, so successive iterations take chunks 0, 2, 4 and so on, wrapping
            // at 100 for the full 100,000 photos.
            const int chunk = round % (kPhotos / kChunk);
            auto metas = chunk_metas(chunk, round);
            auto started = Clock::now();
            auto counts = server::apply_source_metadata_with(*conn, nullptr, "Main", metas, true);
            chunk_s += std::chrono::duration<double>(Clock::now() - started).count();
            if (!counts) {
                state.SkipWithError(counts.error().message.c_str());
                break;
            }
            // The next round's values make the UPDATEs change rows that the chunk call has just
            // written, instead of storing equal values again.
            metas = chunk_metas(chunk, round + 1);
            started = Clock::now();
            for (const auto& [lr_id, m] : metas)
                (void)conn->execute(
                    "UPDATE images SET camera_make = ?, camera_model = ?, lens = ?, focal_mm = ?, "
                    "iso = ?, aperture = ?, shutter_speed = ?, captured_at = CAST(? AS TIMESTAMP), "
                    "rating = ?, lat = ?, lon = ? WHERE lr_id = ? AND catalog = 'Main'",
                    {m.camera_make, m.camera_model, m.lens, m.focal_mm, m.iso, m.aperture,
                     m.shutter_speed, m.captured_at, m.rating.value_or(0),
                     static_cast<double>(*m.lat), static_cast<double>(*m.lon), lr_id});
            single_s += std::chrono::duration<double>(Clock::now() - started).count();
            round += 2;
        }
        const double rounds = static_cast<double>(state.iterations());
        state.counters["chunk_ms"] = chunk_s * 1000.0 / rounds;
        state.counters["single_updates_ms"] = single_s * 1000.0 / rounds;
        // Above 1 the single UPDATEs are slower: 4 s against 0.5 s gives 8.
        state.counters["single_over_chunk"] = chunk_s > 0 ? single_s / chunk_s : 0;
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_SourceMetadataChunkVsSingleUpdates)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(5));

} // namespace
