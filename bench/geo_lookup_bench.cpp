// Country lookup plus city label for 100,000 random points, against a scan of the features'
// bounding boxes alone over the same points (the bare reference); prints the ratio.
#include "bench/bench_size.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/place_label.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

struct Fixture {
    geo::GeoIndex index = *geo::load_bundled();
    const geo::CityIndex& cities = geo::CityIndex::bundled();
    std::vector<std::pair<float, float>> points;
    Fixture() {
        std::mt19937 random(42);
        std::uniform_real_distribution<float> lat(-60, 75), lon(-180, 180);
        for (int i = 0; i < bench_bed::sized(100'000); ++i)
            points.emplace_back(lat(random), lon(random));
    }
};

const Fixture& fixture() {
    static const Fixture built;
    return built;
}

double lookup_seconds = 0;
double scan_seconds = 0;

void report() {
    if (lookup_seconds > 0 && scan_seconds > 0)
        std::printf("lookup + city_label / bounding-box scan: %.1fx\n",
                    lookup_seconds / scan_seconds);
}

void BM_LookupAndCityLabel(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t labelled = 0;
        for (const auto& [lat, lon] : f.points) {
            const geo::GeoResult found = f.index.lookup(lat, lon);
            labelled += geo::city_label(f.cities, lat, lon, found.country).has_value();
        }
        benchmark::DoNotOptimize(labelled);
        lookup_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report();
}

void BM_BoundingBoxScan(benchmark::State& state) {
    const Fixture& f = fixture();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t hits = 0;
        for (const auto& [lat, lon] : f.points)
            for (const geo::CountryFeature& feature : f.index.features())
                hits += feature.bbox && feature.bbox->contains({lon, lat});
        benchmark::DoNotOptimize(hits);
        scan_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    report();
}

BENCHMARK(BM_BoundingBoxScan)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));
BENCHMARK(BM_LookupAndCityLabel)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

} // namespace
