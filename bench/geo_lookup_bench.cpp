// Country lookup plus city label for 100,000 random points, against a scan of the features'
// bounding boxes alone over the same points (the bare reference); prints the ratio. The lookup
// alone is timed point by point against a GEOS STRtree of prepared polygons over the same
// outlines and points, and the medians compared.
#include "bench/bench_size.hpp"
#include "bench/geos_country_reference.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/place_label.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Everything the three benchmarks read, built once in order: the index, a reference to the bundled
// cities, then the points. The generator has a fixed seed, so each run of the same build draws the
// same points. A pair holds latitude first, then longitude.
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

// The static is built on the first call and kept until the program ends. Each benchmark calls this
// before its loop, so loading the index and drawing the points stay out of the timed part.
const Fixture& fixture() {
    static const Fixture built;
    return built;
}

// Seconds taken by the latest iteration, not a sum. Zero means that the benchmark has not run yet,
// which is what report() tests.
double lookup_seconds = 0;
double scan_seconds = 0;

// Both benchmarks call this at their end, and it prints only once both times are set. With 0.030 s
// for lookups and 0.010 s for the scan it prints 3.0x. If a filter leaves one of them out, nothing
// is printed.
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
            // The label search gets the country just found, so the two calls form one chain.
            // has_value() adds 0 or 1, which gives the optimiser barrier below a result that
            // depends on each call.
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

// Each point's lookup time in microseconds, in the order of the points.
template <class Lookup> std::vector<double> point_times(const Fixture& f, Lookup&& lookup) {
    std::vector<double> times;
    times.reserve(f.points.size());
    for (const auto& [lat, lon] : f.points) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(lookup(lat, lon));
        // The second clock reading is taken while the argument is built, before push_back runs, so
        // storing the result is not part of the measured time.
        times.push_back(std::chrono::duration<double, std::micro>(
                            std::chrono::steady_clock::now() - start)
                            .count());
    }
    return times;
}

// Takes a copy because nth_element reorders its input. For an even count it returns the upper of
// the two middle values: {1, 2, 3, 4} gives index 2, hence 3.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

double sum(const std::vector<double>& values) {
    double total = 0;
    for (double v : values) total += v;
    return total;
}

void BM_LookupAgainstGeosStrTree(benchmark::State& state) {
    const Fixture& f = fixture();
    const bench_bed::GeosCountryIndex geos(f.index);
    for (auto _ : state) {
        const auto ours = point_times(f, [&](float lat, float lon) {
            return f.index.lookup(lat, lon).code.size();
        });
        const auto reference =
            point_times(f, [&](float lat, float lon) { return geos.lookup(lat, lon); });
        // An untimed pass over the same points that checks agreement. A negative position counts
        // as a difference, and the short circuit keeps it from being used as an index into
        // features().
        std::size_t differ = 0;
        for (const auto& [lat, lon] : f.points) {
            const long at = geos.lookup(lat, lon);
            differ += at < 0 || f.index.lookup(lat, lon).country != f.index.features()[at].name;
        }
        const double ours_median = median(ours), reference_median = median(reference);
        state.counters["lookup_median_us"] = ours_median;
        state.counters["geos_median_us"] = reference_median;
        state.counters["ratio_median"] = ours_median / reference_median;
        // The total shows slow points that the median hides: nine lookups of 1 us and one of 91 us
        // have a median of 1 but a sum of 100.
        state.counters["ratio_total"] = sum(ours) / sum(reference);
        std::printf("lookup / GEOS STRtree of prepared polygons: median %.2f us / %.2f us = "
                    "%.2fx; total %.0f ms / %.0f ms = %.2fx; %zu of %zu answers differ\n",
                    ours_median, reference_median, ours_median / reference_median,
                    sum(ours) / 1000, sum(reference) / 1000, sum(ours) / sum(reference), differ,
                    f.points.size());
    }
}

BENCHMARK(BM_LookupAgainstGeosStrTree)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));
// Registered ahead of BM_LookupAndCityLabel, so in a plain run lookup_seconds is still 0 when the
// scan ends and the ratio is printed once, by the later benchmark.
BENCHMARK(BM_BoundingBoxScan)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));
BENCHMARK(BM_LookupAndCityLabel)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(3));

} // namespace
