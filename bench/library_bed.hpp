// A state bed over one generated library (photos and detections with the whole library's
// variety, current species names installed), made once per benchmark process, and the median
// timings the view benchmarks report.
#pragma once

#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "core/species_current/species_current.hpp"
#include "core/tests/support/detection_store.hpp"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bench_bed {

/// The bed of this process, filled with `photos` photos and `detections` detections on first
/// use (later calls return the same bed). Throws when the bed cannot be made.
inline StateBed& library_bed(const std::string& name, std::size_t photos, std::size_t detections) {
    static StateBed* made = [&] {
        auto* b = new StateBed;
        if (!b->start(name)) throw std::runtime_error("no state bed");
        auto writer = b->app().db.writer.lock();
        testing_support::generate_library(writer.conn(), photos, detections);
        species_current::install(species_current::CurrentMap::load(writer.conn()));
        return b;
    }();
    return *made;
}

/// The median wall time of `runs` calls of `work` (one in the smoke run), in seconds.
template <class Work> double median_seconds(int runs, const Work& work) {
    runs = bench_bed::runs(runs);
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int k = 0; k < runs; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

/// The medians of `runs` calls of `view` and of `bare` (one each in the smoke run), taken in
/// turns so that the load of a shared machine weighs on both alike: {view seconds, bare seconds}.
template <class View, class Bare>
std::pair<double, double> paired_median_seconds(int runs, const View& view, const Bare& bare) {
    runs = bench_bed::runs(runs);
    std::vector<double> views;
    std::vector<double> bares;
    for (int k = 0; k < runs; ++k) {
        views.push_back(median_seconds(1, view));
        bares.push_back(median_seconds(1, bare));
    }
    std::sort(views.begin(), views.end());
    std::sort(bares.begin(), bares.end());
    return {views[views.size() / 2], bares[bares.size() / 2]};
}

} // namespace bench_bed
