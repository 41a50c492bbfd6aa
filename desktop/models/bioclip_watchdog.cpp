// The classifier backlog watchdog.
#include "desktop/models/bioclip_watchdog.hpp"

#include "core/bioclip/engine.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/server/console.hpp"
#include "desktop/models/insect_catchup.hpp"

#include <fmt/format.h>

#include <shared_mutex>
#include <thread>

namespace server {

// Decides at each check whether the classifier backlog should be started again.
// bioclip_watchdog_check collects the inputs, asks proceed whether to go on, counts the pending
// photos and lets after_count choose between a restart and silence. A busy re-run or a running
// batch clears the retry memory, while a missing engine or a backlog already running only ends the
// check. The memory belongs to the single watchdog thread and therefore has no lock.
bool BioclipWatch::proceed(const BioclipWatchInputs& inputs) {
    if (!inputs.engine_ready) return false;
    if (inputs.rerun_busy || inputs.batch_running) {
        reset();
        return false;
    }
    return !inputs.backlog_running;
}

// With 5 photos pending at each check, the first three calls return retry 1/3, 2/3 and 3/3 and the
// fourth returns nothing. If the count then moves to 4, the retries start again at 1/3. A count of
// 0 forgets everything, so the next backlog has its full number of restarts.
std::optional<std::string> BioclipWatch::after_count(std::uint64_t pending) {
    if (pending == 0) {
        reset();
        return std::nullopt;
    }
    const auto count = static_cast<std::int64_t>(pending);
    if (count == last_count_ && retries_ >= bioclip_watchdog_retries) return std::nullopt;
    if (count != last_count_) retries_ = 0;
    std::string line =
        fmt::format("[wrenlo] bioclip watchdog: {} unclassified image(s) — resuming (retry {}/{})",
                    pending, retries_ + 1, bioclip_watchdog_retries);
    last_count_ = count;
    ++retries_;
    return line;
}

void BioclipWatch::reset() {
    // No real count is negative, so the first count after a reset always differs from this one.
    last_count_ = -1;
    retries_ = 0;
}

bool rerun_recently_busy(const ServerState& state, std::uint64_t now) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    const auto [total, updated_at] = app->rerun_progress.with(
        [](const RerunProgress& p) { return std::pair{p.total, p.updated_at}; });
    // A zero total or time means there is no progress to judge. The return below compares before
    // it subtracts because the values are unsigned: now 100 with a report at 105 would wrap to a
    // huge age and read as idle.
    if (total == 0 || updated_at == 0) return false;
    // A clock behind the last report (or before 1970) counts as busy.
    return now < updated_at || now - updated_at < 30;
}

void bioclip_watchdog_check(const ServerState& state, BioclipWatch& watch,
                            const BioclipWatchdogTiming& timing) {
    AppState* app = state.app();
    if (app == nullptr) return;
    std::shared_ptr<bioclip::BioclipEngine> engine = app->encoder.get();
    BioclipWatchInputs inputs;
    inputs.engine_ready =
        engine && app->settings.with([](const ServerSettings& s) { return s.bioclip_enabled; });
    inputs.rerun_busy = rerun_recently_busy(state, timing.now());
    {
        std::lock_guard lock(app->work.batch_mutex);
        inputs.batch_running = app->work.batch.status == BatchStatus::running;
    }
    inputs.backlog_running = app->encoder_backlog_running.load();
    if (!watch.proceed(inputs)) return;

    // Runs before the count, so the figure below already reflects what the catch-up changed. A
    // failed catch-up does not stop the check.
    if (engine->insect_index_present()) {
        if (auto freed = free_gated_and_track(state); freed && *freed > 0)
            stderr_line(fmt::format("[wrenlo] portillon desarme: {} zone(s) liberee(s) "
                                    "rattrapee(s)",
                                    *freed));
    }
    const float floor =
        app->settings.with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    std::uint64_t pending = 0;
    {
        // The permit is taken before the pooled connection and released after it. Both are gone
        // before the restart is triggered.
        std::shared_lock permit(app->read_semaphore);
        db::ReadGuard conn = app->db.read_pool.lock();
        pending = count_unclassified_images(*conn, floor);
    }
    if (auto line = watch.after_count(pending)) {
        stderr_line(*line);
        timing.resume(state);
    }
}

void spawn_bioclip_watchdog(ServerState state, BioclipWatchdogTiming timing) {
    if (state.app() == nullptr) return;
    // The defaults are filled in before the thread starts, because calling an empty std::function
    // throws.
    if (!timing.now) timing.now = [] { return unix_seconds_now(); };
    if (!timing.sleep)
        timing.sleep = [](std::chrono::seconds s) {
            std::this_thread::sleep_for(s);
            return true;
        };
    if (!timing.resume) timing.resume = [](const ServerState& s) { resume_bioclip_backlog(s); };
    // The thread owns its state and timing, so it does not depend on the caller's objects once it
    // is detached.
    std::thread([state = std::move(state), timing = std::move(timing)] {
        BioclipWatch watch;
        while (timing.sleep(timing.period))
            bioclip_watchdog_check(state, watch, timing);
    }).detach();
}

} // namespace server
