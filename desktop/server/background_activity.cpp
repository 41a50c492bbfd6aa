// Background-activity test and the passes table.
#include "desktop/server/background_activity.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Answers whether background work is writing and keeps the table of running passes.
// background_writing gathers the stamp, both clocks and the recalculation state, then leaves the
// decision to background_writing_at, which reads no clock itself. A stale stamp does not settle
// the answer: the recalculation is checked next. The Passes methods share one mutex, so a snapshot
// sees no half-made change.
bool background_writing_at(std::uint64_t stamp_ms, std::optional<std::uint64_t> now_ms,
                           const RecalcProgress& recalc,
                           std::chrono::steady_clock::time_point mono_now) {
    if (stamp_ms != 0) {
        if (!now_ms) return true;
        // A stamp ahead of the clock gets age 0 and counts as recent, where the unsigned
        // subtraction would wrap. An age of 15000 still counts, 15001 does not.
        const std::uint64_t age = *now_ms > stamp_ms ? *now_ms - stamp_ms : 0;
        if (age <= 15'000) return true;
    }
    if (recalc.active && recalc.last_feed) {
        return mono_now - *recalc.last_feed <= std::chrono::seconds(45);
    }
    return false;
}

bool background_writing(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    std::optional<std::uint64_t> now_ms;
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() >= 0) {
        now_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
    }
    return background_writing_at(app->geo_prior_write_stamp.load(), now_ms,
                                 app->recalc_progress.get(), std::chrono::steady_clock::now());
}

void Passes::begin(std::string_view name, std::uint64_t total) {
    std::lock_guard lock(mutex_);
    // Replaces an entry of the same name, so a restarted pass loses its old count.
    passes_.insert_or_assign(std::string(name), Progress{0, total});
}

void Passes::advance(std::string_view name, std::uint64_t n) {
    std::lock_guard lock(mutex_);
    auto it = passes_.find(name);
    if (it == passes_.end()) it = passes_.emplace(std::string(name), Progress{}).first;
    it->second.done += n;
    // A total of 0 is left at 0; with a total of 4, a fifth unit gives 5 of 5.
    if (it->second.total != 0 && it->second.total < it->second.done) {
        it->second.total = it->second.done;
    }
}

void Passes::end(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = passes_.find(name);
    if (it != passes_.end()) passes_.erase(it);
}

bool Passes::is_running(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return passes_.find(name) != passes_.end();
}

nlohmann::json Passes::snapshot() const {
    std::lock_guard lock(mutex_);
    nlohmann::json out = nlohmann::json::array();
    for (const auto& [name, progress] : passes_) {
        out.push_back({{"kind", name}, {"done", progress.done}, {"total", progress.total}});
    }
    return out;
}

} // namespace server
