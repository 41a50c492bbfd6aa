// The in-flight map of the identify tasks.
#include "desktop/ingest/ingest_tracker.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"

namespace server {

IngestTracker IngestTracker::start(const ServerState& state, std::string_view lr_id) {
    AppState* app = state.app();
    if (app == nullptr) return IngestTracker(std::nullopt, 0);
    const std::uint64_t task = app->ingest_task_seq.fetch_add(1);
    const std::uint64_t now = unix_seconds_now();
    app->ingest_tracker.with([&](auto& map) {
        // Both times start from the same reading, so stage age and task age are equal until the
        // first stage change.
        map[task] = IngestInflight{std::string(lr_id), stage_spawned, now, now};
    });
    return IngestTracker(state, task);
}

IngestTracker::IngestTracker(IngestTracker&& other) noexcept
    : state_(std::move(other.state_)), task_(other.task_) {
    // Moving from an optional leaves it engaged, so without this reset the source's destructor
    // would also act and erase the entry the new handle still needs.
    other.state_.reset();
}

IngestTracker::~IngestTracker() {
    if (!state_) return;
    state_->app()->ingest_tracker.with([&](auto& map) { map.erase(task_); });
}

void IngestTracker::stage(std::string_view stage) {
    if (!state_) return;
    const std::uint64_t now = unix_seconds_now();
    state_->app()->ingest_tracker.with([&](auto& map) {
        auto it = map.find(task_);
        if (it == map.end()) return;
        // Only the view is stored, so the name's characters must outlive the entry. `started`
        // stays as it was, which keeps the task's total age.
        it->second.stage = stage;
        it->second.stage_since = now;
    });
}

} // namespace server
