// The start-up backfills run one after another to their end in this process, each step timed
// and its peak resident memory read (the peak is reset before each), for the start-up bench.
#pragma once

#include "core/trips/placement.hpp"
#include "desktop/geography/geo_city_backfill.hpp"
#include "desktop/geography/geo_context.hpp"
#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/geography/trips_apply.hpp"
#include "desktop/lightroom/lr_backfills.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/stats/iucn_backfill.hpp"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace bench_bed {

/// One backfill run to its end: seconds, the process's peak resident memory during it (MB) and
/// what it reported having done.
struct BackfillStep {
    std::string name;
    double seconds = 0;
    double peak_mb = 0;
    std::uint64_t done = 0;
};

inline double own_peak_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
    return 0;
}

inline void reset_own_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

/// Runs `work` as one step: its peak counted from the memory held when it starts.
inline BackfillStep timed_step(const std::string& name, const std::function<std::uint64_t()>& work) {
    reset_own_peak();
    const auto t0 = std::chrono::steady_clock::now();
    BackfillStep step{name};
    step.done = work();
    step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    step.peak_mb = own_peak_mb();
    return step;
}

/// The backfills the program starts after its start-up repairs, in its order, each to its end
/// without the passes' pauses.
inline std::vector<BackfillStep> run_backfills(const server::ServerState& state) {
    std::vector<BackfillStep> steps;
    steps.push_back(timed_step("aesthetics", [&] {
        return server::run_aesthetics_backfill(state).photos;
    }));
    steps.push_back(timed_step("IUCN rarity", [&] {
        auto counts = server::run_iucn_backfill(state);
        return counts ? counts->photos : 0;
    }));
    steps.push_back(timed_step("validated taxonomy", [&] {
        return server::run_validated_taxonomy_backfill(state).value_or(0);
    }));
    steps.push_back(timed_step("confidence rescale", [&] {
        std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
        std::uint64_t slices = 0;
        for (;;) {
            auto next = server::rescale_stored_confidences_slice(state, cursor, 2000);
            ++slices;
            if (!next || !*next) return slices;
            cursor = **next;
        }
    }));
    steps.push_back(timed_step("place naming", [&] {
        (void)server::geo_city_remaining(state);
        std::uint64_t total = 0;
        while (const std::uint64_t n = server::run_geo_city_backfill(state, 2000)) total += n;
        return total;
    }));
    steps.push_back(timed_step("Lightroom places", [&] {
        return server::run_lr_place_backfill(state);
    }));
    steps.push_back(timed_step("Lightroom dates", [&] {
        return server::run_lr_date_backfill(state);
    }));
    steps.push_back(timed_step("file-sync backlog", [&] {
        return server::run_file_sync_backlog(state);
    }));
    steps.push_back(timed_step("trip placement", [&] {
        return server::apply_trips(state, ::trips::ApplyAll{});
    }));
    steps.push_back(timed_step("geographic prior", [&] {
        std::uint64_t total = 0;
        for (;;) {
            const server::GeoPriorRun run = server::geo_prior_tick(state, 400);
            if (!run.ran || run.updated == 0) return total;
            total += run.updated;
        }
    }));
    steps.push_back(timed_step("geographic context", [&] {
        std::int64_t cursor = 0;
        std::uint64_t total = 0;
        for (;;) {
            const server::ContextTick tick = server::context_backfill_tick(state, 100, cursor);
            total += tick.count;
            if (!tick.worked) return total;
        }
    }));
    return steps;
}

} // namespace bench_bed
