// Keeps the machine awake while an analysis batch runs or is paused, when the user asked for it,
// and lets it sleep again otherwise.
#pragma once

#include "desktop/platform/power_inhibitor.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/batch/work_queue.hpp"

#include <chrono>
#include <memory>

namespace server {

/// Whether the machine must stay awake: the setting is on and the batch runs or is paused.
bool must_stay_awake(bool keep_awake_setting, BatchStatus status);

/// One pass: reads the setting and the batch status (each under its own lock, one at a time) and
/// tells the inhibitor. A frame-only state counts as "no batch". Never fails.
void reconcile_power_once(const ServerState& state, platform::PowerInhibitor& inhibitor);

/// The running reconciler: a dedicated thread that makes one pass at once, then one every
/// `interval`. Dropping it stops the thread and releases the inhibitor.
class PowerReconciler {
public:
    PowerReconciler(ServerState state, std::shared_ptr<platform::PowerInhibitor> inhibitor,
                    std::chrono::milliseconds interval);
    ~PowerReconciler();
    PowerReconciler(const PowerReconciler&) = delete;
    PowerReconciler& operator=(const PowerReconciler&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Starts the reconciler over the system inhibitor, polling every 2 seconds. The caller keeps
/// the handle for the life of the process. Never fails (without a system bus it only logs).
std::unique_ptr<PowerReconciler> spawn_power_reconciler(ServerState state);

} // namespace server
