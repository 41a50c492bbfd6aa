// The size of a bench's generated library, and how often it is timed: as written, or the least
// that shows it still runs in the smoke run (`scripts/bench-smoke` sets WRENLO_BENCH_SMOKE=1).
#pragma once

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace bench_bed {

inline bool smoke_run() {
    static const bool smoke = [] {
        const char* value = std::getenv("WRENLO_BENCH_SMOKE");
        return value != nullptr && std::string_view(value) == "1";
    }();
    return smoke;
}

/// A fixture's count (photos, detections, files, index rows): a hundredth, at least `least`,
/// in the smoke run. A bench whose fixture needs more than 10 of something says so.
template <class Count> Count sized(Count full, Count least = 10) {
    return smoke_run() ? std::min(full, std::max<Count>(full / 100, least)) : full;
}

/// A count of timed runs (a benchmark's iterations or repetitions, the rounds of a median): one
/// in the smoke run.
template <class Count> Count runs(Count full) { return smoke_run() ? Count{1} : full; }

/// A benchmark's least timing in seconds: next to none in the smoke run (the library refuses 0).
inline double min_time(double full) { return smoke_run() ? 1e-9 : full; }

} // namespace bench_bed
