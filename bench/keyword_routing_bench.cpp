// Keyword delivery into folder JPEGs: `route_kw_action` over 1,000 folder photos (catalog and
// kind lookup, embedded-packet edit, identity restamp, journal notice) against the bare
// `xmp::add_keywords_jpeg` on copies of the same files, in the same run; reports both times
// and their ratio.
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/keywords/keyword_routing.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
const int kPhotos = bench_bed::sized(1000);

// 1,000 folder JPEGs twice: the catalogued ones under "routed", their copies under "bare";
// keywords written into the JPEGs.
bool start_routing_bed(bench_bed::StateBed& bed) {
    // The folder is needed before the state starts, because both the files and the SQL below are
    // built from its path.
    const auto& dir = bed.open_folder("wrenlo-keyword-routing-bench");
    std::filesystem::create_directories(dir / "routed");
    std::filesystem::create_directories(dir / "bare");
    // Encoded once and written to both folders, so the two sides start from identical bytes.
    const auto bytes = fixtures::jpeg(256, 256);
    const std::string jpeg(bytes.begin(), bytes.end());
    for (int i = 0; i < kPhotos; ++i) {
        const auto name = "p" + std::to_string(i) + ".jpg";
        for (const char* sub : {"routed", "bare"})
            std::ofstream(dir / sub / name, std::ios::binary) << jpeg;
    }
    // Row i must agree with the file names above and with the `lr_id` of the actions: i = 3 gives
    // 'p3' and a path ending in "/routed/p3.jpg". The copies under "bare" get no row.
    const std::string photos = "INSERT INTO images (lr_id, catalog, lr_path) SELECT 'p' || i, "
                               "'Folder', '" +
                               (dir / "routed").string() +
                               "/p' || i || '.jpg' "
                               "FROM range(" +
                               std::to_string(kPhotos) + ") t(i)";
    if (!bed.start_in_folder(
            {"INSERT INTO catalogs (name, kind) VALUES ('Folder', 'folder')", photos}))
        return false;
    // Only the routed side depends on these switches; the bare side calls the XMP function
    // directly.
    bed.app().settings.with([](server::ServerSettings& s) {
        s.auto_write_keywords = true;
        s.auto_write_keywords_jpeg = true;
        s.auto_write_hierarchical = true;
    });
    return true;
}

void BM_RouteKwActionVsBareJpegEdit(benchmark::State& state) {
    bench_bed::StateBed bed;
    if (!start_routing_bed(bed)) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    double routed_s = 0, bare_s = 0;
    int round = 0;
    for (auto _ : state) {
        // A new name each round, "Species 0" and then "Species 1", gives both sides a keyword that
        // earlier rounds haven't added. Repeating a name would ask for keywords the files had
        // already been given.
        const std::string species = "Species " + std::to_string(round++);
        auto started = Clock::now();
        for (int i = 0; i < kPhotos; ++i) {
            keywords::KwAction action;
            action.lr_id = "p" + std::to_string(i);
            action.lineage = {"Aves", species};
            action.writes = true;
            server::route_kw_action(bed.created->state, action, false, std::nullopt);
        }
        routed_s += std::chrono::duration<double>(Clock::now() - started).count();
        // The bare side gets the same keywords in the same round, on its own copies, so neither
        // side edits a file the other has touched. The root keyword is spelled out here, while the
        // action's lineage starts at "Aves".
        started = Clock::now();
        for (int i = 0; i < kPhotos; ++i)
            (void)xmp::add_keywords_jpeg(bed.dir / "bare" / ("p" + std::to_string(i) + ".jpg"),
                                         {"Wrenlo Tree Of Life", "Aves", species});
        bare_s += std::chrono::duration<double>(Clock::now() - started).count();
    }
    // The times are per round over all photos, not per photo: 6 s over 3 rounds gives 2000 ms, or
    // 2 ms for each of 1,000 photos. The ratio can use the raw totals, since both sides ran the
    // same number of rounds.
    const double rounds = static_cast<double>(state.iterations());
    state.counters["routed_ms"] = routed_s * 1000.0 / rounds;
    state.counters["bare_ms"] = bare_s * 1000.0 / rounds;
    state.counters["routed_over_bare"] = bare_s > 0 ? routed_s / bare_s : 0;
}
// The count is fixed, not left to the library, because each round adds another species to the same
// files.
BENCHMARK(BM_RouteKwActionVsBareJpegEdit)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

} // namespace
