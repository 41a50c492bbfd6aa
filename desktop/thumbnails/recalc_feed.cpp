// The windowed hand-over of a recalculation's Lightroom photos to the plug-in.
#include "desktop/thumbnails/recalc_feed.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace server {
namespace {

// Moves photos from a recalculation's queue to the plug-in in small batches and counts the
// renderings that return. Feeding computes the free places from the sent and completed counters,
// takes that many ids under the progress lock and pushes the actions after releasing it. Each
// counted arrival raises the completed counter, which frees a place for the next feed. A run ends
// when the completed count reaches the total or when its last requests expire.
bool lr_batch_running(AppState& app) {
    std::lock_guard lock(app.work.batch_mutex);
    return app.work.batch.status == BatchStatus::running && app.work.batch.kind == "lr";
}

// The clock runs from the last feed or counted arrival, not per request; exactly 45 seconds is not
// yet expired.
bool request_expired(const RecalcProgress& progress, std::chrono::steady_clock::time_point now) {
    return progress.last_feed && now - *progress.last_feed > recalc_request_expiry;
}

} // namespace

bool feed_recalc(const ServerState& state) {
    return feed_recalc_at(state, std::chrono::steady_clock::now());
}

bool feed_recalc_at(const ServerState& state, std::chrono::steady_clock::time_point now) {
    AppState* app = state.app();
    if (app == nullptr || lr_batch_running(*app)) return false;
    std::vector<std::string> taken;
    std::uint32_t size = 0;
    app->recalc_progress.with([&](RecalcProgress& progress) {
        if (!progress.active) return;
        if (progress.queue.empty()) {
            // With nothing left to hand over, the one thing to settle is whether the last requests
            // have gone stale.
            expire_idle_recalc(progress, now);
            return;
        }
        // Requests the plug-in left unanswered for too long no longer hold places.
        if (request_expired(progress, now)) progress.sent = progress.completed;
        // A late answer to an expired request can push completed past sent; the test keeps the
        // unsigned subtraction from wrapping.
        const std::uint64_t outstanding =
            progress.sent > progress.completed ? progress.sent - progress.completed : 0;
        const std::uint64_t room =
            outstanding < recalc_outstanding_max ? recalc_outstanding_max - outstanding : 0;
        // With 12 sent and 2 completed, 10 are outstanding and 6 places are free, so 6 are taken;
        // with none outstanding the batch limit gives 8.
        const std::uint64_t take = std::min(room, recalc_feed_batch);
        while (taken.size() < take && !progress.queue.empty()) {
            taken.push_back(std::move(progress.queue.front()));
            progress.queue.pop_front();
        }
        if (!taken.empty()) {
            progress.sent += taken.size();
            progress.last_feed = now;
        }
        size = progress.size;
    });
    for (std::string& lr_id : taken)
        state.push_action(PendingAction::RequestHires{std::move(lr_id), size, HiresPrio::background});
    return !taken.empty();
}

void note_recalc_arrival(RecalcProgress& progress, std::string_view lr_id,
                         std::chrono::steady_clock::time_point now) {
    if (!progress.active) return;
    auto it = progress.pending.find(lr_id);
    // A repeated or unrequested rendering is not in the pending set, so it is not counted.
    if (it == progress.pending.end()) return;
    progress.pending.erase(it);
    progress.completed += 1;
    progress.last_feed = now;
    if (progress.completed >= progress.total) progress.active = false;
}

void expire_idle_recalc(RecalcProgress& progress, std::chrono::steady_clock::time_point now) {
    if (progress.active && progress.queue.empty() && request_expired(progress, now))
        progress.active = false;
}

nlohmann::json recalc_progress_json(const RecalcProgress& progress) {
    return nlohmann::json{{"active", progress.active},
                          {"completed", progress.completed},
                          {"lrConnected", progress.lr_connected},
                          {"needsLightroom", progress.needs_lightroom},
                          {"recalculated", progress.recalculated},
                          {"total", progress.total}};
}

} // namespace server
