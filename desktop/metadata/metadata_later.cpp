// Deferred metadata routing: location edits hand over many photos at once and answer the page
// at once; the photos are routed afterwards, batch after batch.
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/server/server_state.hpp"

#include "core/journal/journal.hpp"
#include "core/xmp/stem_batch.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace server {

namespace {

/// Held across a whole batch: deferred batches never run side by side.
std::mutex& later_one_at_a_time() {
    static std::mutex one_at_a_time;
    return one_at_a_time;
}

double later_ms_between(std::chrono::steady_clock::time_point from,
                        std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void later_route_batch(ServerState state, const std::vector<std::string>& lr_ids,
                       std::chrono::steady_clock::time_point enqueued) {
    std::lock_guard hold(later_one_at_a_time());
    const auto started = std::chrono::steady_clock::now();
    // One settings read per batch; a single photo lets the routing read its own.
    std::optional<MetaSettings> snapshot;
    if (lr_ids.size() >= 2) snapshot = MetaSettings::load(state);
    // Each folder is listed, and the library asked for its stems' owners, once for the batch,
    // not again after each sidecar the batch writes.
    xmp::StemBatch folders;
    const xmp::StemBatchScope scope(folders);
    journal::coalesce_wakeups([&] {
        for (const std::string& lr_id : lr_ids)
            route_metadata_with(state, lr_id, false, snapshot ? &*snapshot : nullptr);
    });
    const auto now = std::chrono::steady_clock::now();
    perf_log(fmt::format("stage=route_metadata n={} queue_ms={:.1f} ms={:.1f}", lr_ids.size(),
                         later_ms_between(enqueued, started), later_ms_between(started, now)));
}

std::atomic<std::size_t>& later_in_flight() {
    static std::atomic<std::size_t> count{0};
    return count;
}

} // namespace

void route_metadata_later(const ServerState& state, std::vector<std::string> lr_ids) {
    const auto enqueued = std::chrono::steady_clock::now();
    later_in_flight().fetch_add(1);
    std::thread([state, ids = std::move(lr_ids), enqueued]() mutable {
        try {
            later_route_batch(std::move(state), ids, enqueued);
        } catch (const std::exception&) {
            // A failing photo is handled by the routing itself; nothing may escape the thread.
        }
        later_in_flight().fetch_sub(1);
    }).detach();
}

std::size_t metadata_later_in_flight() {
    return later_in_flight().load();
}

} // namespace server
