// The metadata batch's file reads (`read_source_metadata`) over 2,000 RAW+JPEG pairs that share
// their stems, against the same photos with a stem each, in the same run: a shared stem makes
// each photo's sidecar depend on the library's owners, which the batch asks once per folder.
// Reports both times and their ratio.
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "desktop/metadata/metadata_batch.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <sys/time.h>

#include <chrono>
#include <cstdio>
#include <fstream>

namespace {

using Clock = std::chrono::steady_clock;

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

/// Lays `pairs` RAW+JPEG photos into `folder` ("P0001.CR2" + "P0001.jpg" when `shared`, else
/// "R0001.CR2" + "J0001.jpg"), stores them, and gives the batch's items. The folder's time is
/// put an hour back so that its listing is as settled as a real library's.
std::vector<server::MetaWorkItem> lay_pairs(bench_bed::StateBed& bed, const std::string& folder,
                                            std::size_t pairs, bool shared) {
    const std::filesystem::path dir = bed.dir / folder;
    std::filesystem::create_directories(dir);
    const auto jpeg = fixtures::jpeg(64, 48);
    const std::vector<std::uint8_t> raw(4096, 0x42);
    std::vector<server::MetaWorkItem> items;
    auto writer = bed.app().db.writer.lock();
    (void)writer->exec("BEGIN TRANSACTION");
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::string raw_name = fmt::format("{}{:04}.CR2", shared ? "P" : "R", i);
        const std::string jpeg_name = fmt::format("{}{:04}.jpg", shared ? "P" : "J", i);
        write_bytes(dir / raw_name, raw);
        write_bytes(dir / jpeg_name, jpeg);
        for (const std::string& name : {raw_name, jpeg_name}) {
            const std::string path = (dir / name).string();
            const std::string lr_id = folder + "/" + name;
            (void)writer->execute("INSERT INTO images (lr_id, catalog, lr_path, stem_sidecar) "
                                  "VALUES (?, 'Folder', ?, ?)",
                                  {lr_id, path, !shared || name == raw_name});
            items.push_back({lr_id, path});
        }
    }
    (void)writer->exec("COMMIT");
    const struct ::timeval back[2] = {{std::time(nullptr) - 3600, 0},
                                      {std::time(nullptr) - 3600, 0}};
    ::utimes(dir.c_str(), back);
    return items;
}

void BM_MetadataBatchSharedStemsVsUnique(benchmark::State& state) {
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-metadata-stems-bench")) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    const std::size_t pairs = bench_bed::sized<std::size_t>(2000);
    const auto shared = lay_pairs(bed, "shared", pairs, true);
    const auto unique = lay_pairs(bed, "unique", pairs, false);
    double shared_s = 0, unique_s = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        const auto read_unique = server::read_source_metadata(bed.state(), "Folder", unique);
        unique_s += std::chrono::duration<double>(Clock::now() - started).count();
        started = Clock::now();
        const auto read_shared = server::read_source_metadata(bed.state(), "Folder", shared);
        shared_s += std::chrono::duration<double>(Clock::now() - started).count();
        if (read_unique.meta.size() != unique.size() || read_shared.meta.size() != shared.size() ||
            read_unique.failed + read_shared.failed != 0) {
            state.SkipWithError("the batch left photos out");
            return;
        }
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["shared_ms"] = shared_s * 1000.0 / rounds;
    state.counters["unique_ms"] = unique_s * 1000.0 / rounds;
    state.counters["shared_over_unique"] = unique_s > 0 ? shared_s / unique_s : 0;
    std::printf("metadata batch, %zu shared-stem pairs / the same with unique stems: %.2fx\n",
                pairs, unique_s > 0 ? shared_s / unique_s : 0.0);
}
BENCHMARK(BM_MetadataBatchSharedStemsVsUnique)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(bench_bed::runs(20));

} // namespace
