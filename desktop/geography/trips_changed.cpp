// The runner after trip edits.
#include "desktop/geography/trips_changed.hpp"

#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/geography/trips_apply.hpp"
#include "desktop/server/server_state.hpp"

#include <atomic>
#include <exception>
#include <thread>

namespace server {
namespace {

std::atomic<std::size_t>& in_flight() {
    static std::atomic<std::size_t> count{0};
    return count;
}

} // namespace

std::uint64_t trips_changed(const ServerState& state) {
    std::uint64_t moved = 0;
    // The placement runs off the request's thread, which only waits for it.
    std::thread placement([&] {
        try {
            moved = apply_trips(state, ::trips::ApplyAll{});
        } catch (const std::exception&) {
            moved = 0;
        }
    });
    placement.join();
    if (moved == 0) return 0;
    in_flight().fetch_add(1);
    std::thread([state] {
        try {
            // The rankings cleared by the placement are computed again, page after page.
            while (run_geo_prior_backfill(state, kGeoPriorPage).updated > 0) {
            }
        } catch (const std::exception&) {
            // A failing page ends the background ranking; the background loop takes over.
        }
        in_flight().fetch_sub(1);
    }).detach();
    return moved;
}

std::size_t trips_prior_in_flight() {
    return in_flight().load();
}

} // namespace server
