// The size of a bench's generated library: as written, or a hundredth of it in the smoke run
// (`scripts/bench-smoke` sets WRENLO_BENCH_SMOKE=1), where a bench only has to show it still runs.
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

template <class Count> Count sized(Count full) {
    return smoke_run() ? std::max<Count>(full / 100, 10) : full;
}

} // namespace bench_bed
