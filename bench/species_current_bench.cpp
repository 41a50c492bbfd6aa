// The installed current-name map against a bare hash-map lookup: 1,000,000 names looked up with
// 10,000 renames installed. Both loops run in the same iteration; the counter "ratio" is the
// installed map's time over the bare lookup's.
#include "bench/bench_size.hpp"
#include "core/species_current/species_current.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kNames = 1'000'000;
constexpr std::size_t kRenames = 10'000;

// `bare` holds the same old-to-current pairs that data() installs, so both timed loops hit and
// miss on the same names.
struct Data {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::string> bare;
};

// Built on the first call and shared afterwards. Installing the map is a side effect of this
// initialiser, so data() has to run before the first timed current_name call, or that loop would
// not see these renames.
const Data& data() {
    static const Data d = [] {
        Data out;
        std::vector<taxonomy::RenamedSpecies> renames;
        for (std::size_t i = 0; i < kRenames; ++i) {
            // The stride is 1,000,000 / 10,000 = 100, so i = 3 renames "Genus species300". Every
            // old name is thus among the names looked up: one lookup in a hundred hits, the rest
            // miss.
            std::string old_name = "Genus species" + std::to_string(i * (kNames / kRenames));
            std::string current = "Novus species" + std::to_string(i);
            out.bare.emplace(old_name, current);
            renames.push_back({old_name, current, "Animalia", "Chordata", "Aves", "Passeriformes",
                               "Paridae", "Novus"});
        }
        species_current::install(species_current::CurrentMap::from_rows(renames));
        out.names.reserve(kNames);
        for (std::size_t i = 0; i < kNames; ++i)
            out.names.push_back("Genus species" + std::to_string(i));
        return out;
    }();
    return d;
}

void BM_CurrentNameAgainstBareMap(benchmark::State& state) {
    const Data& d = data();
    double installed_s = 0, bare_s = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& name : d.names)
            benchmark::DoNotOptimize(species_current::current_name(name));
        auto t1 = std::chrono::steady_clock::now();
        for (const auto& name : d.names) {
            auto it = d.bare.find(name);
            // A miss answers with the name itself. Building an owned string on a hit and on a miss
            // puts the copy into the bare time as well as the find.
            std::string answer = it == d.bare.end() ? name : it->second;
            benchmark::DoNotOptimize(answer);
        }
        auto t2 = std::chrono::steady_clock::now();
        installed_s += std::chrono::duration<double>(t1 - t0).count();
        bare_s += std::chrono::duration<double>(t2 - t1).count();
    }
    // Both sums cover all iterations, so 3 iterations are divided by 3,000,000 lookups per map.
    const double lookups = static_cast<double>(state.iterations()) * kNames;
    state.counters["installed_ns"] = installed_s * 1e9 / lookups;
    state.counters["bare_ns"] = bare_s * 1e9 / lookups;
    state.counters["ratio"] = bare_s > 0 ? installed_s / bare_s : 0;
}
BENCHMARK(BM_CurrentNameAgainstBareMap)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

} // namespace
