// The power reconciler's pass and its polling thread.
#include "desktop/server/power_reconciler.hpp"

#include "desktop/server/app_state.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace server {

bool must_stay_awake(bool keep_awake_setting, BatchStatus status) {
    return keep_awake_setting && (status == BatchStatus::running || status == BatchStatus::paused);
}

void reconcile_power_once(const ServerState& state, platform::PowerInhibitor& inhibitor) {
    AppState* app = state.app();
    bool keep_awake = false;
    BatchStatus status = BatchStatus::idle;
    // Without an AppState the defaults stand, so the pass below still reaches the inhibitor and
    // releases it.
    if (app) {
        keep_awake = app->settings.with(
            [](const ServerSettings& s) { return s.keep_awake_during_analysis; });
        std::lock_guard lock(app->work.batch_mutex);
        status = app->work.batch.status;
    }
    inhibitor.set_prevent_idle_sleep(must_stay_awake(keep_awake, status));
}

// Lives on the heap at a fixed address because the thread keeps a raw pointer to it. The mutex
// guards `stopping`; the other settings are written before the thread starts.
struct PowerReconciler::Impl {
    ServerState state;
    std::shared_ptr<platform::PowerInhibitor> inhibitor;
    std::chrono::milliseconds interval;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            // The pass runs unlocked, so the destructor can set `stopping` meanwhile instead of
            // waiting for the state's own locks.
            lock.unlock();
            reconcile_power_once(state, *inhibitor);
            lock.lock();
            // The predicate is tested before sleeping, so a stop requested during the pass ends
            // the loop at once instead of after a full interval.
            wake.wait_for(lock, interval, [this] { return stopping; });
        }
    }
};

PowerReconciler::PowerReconciler(ServerState state,
                                 std::shared_ptr<platform::PowerInhibitor> inhibitor,
                                 std::chrono::milliseconds interval)
    : impl_(std::make_unique<Impl>()) {
    impl_->state = std::move(state);
    impl_->inhibitor = std::move(inhibitor);
    impl_->interval = interval;
    // Started last, since run() reads the fields above without a lock.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

PowerReconciler::~PowerReconciler() {
    {
        std::lock_guard lock(impl_->mutex);
        // Set under the mutex so that the change cannot fall between the thread's test and its
        // wait, where the notification would be lost.
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->thread.join();
    // Comes after the join; a pass still in progress could otherwise switch the inhibitor on
    // again.
    impl_->inhibitor->set_prevent_idle_sleep(false);
}

std::unique_ptr<PowerReconciler> spawn_power_reconciler(ServerState state) {
    return std::make_unique<PowerReconciler>(
        std::move(state),
        std::shared_ptr<platform::PowerInhibitor>(platform::make_system_power_inhibitor()),
        std::chrono::seconds(2));
}

} // namespace server
