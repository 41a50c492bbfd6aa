// The plug-in link as the batch machinery sees it.
#include "desktop/lightroom/lr_link.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"

#include <fmt/format.h>
#include <iostream>

namespace server {

// Answers whether the plug-in was heard from lately and ends a batch dispatch that could not
// begin. Both paths go through the app state: without one, the link reads as not connected and the
// halt does nothing.
bool lr_is_connected(const ServerState& state) {
    return lr_is_connected_at(state, unix_seconds_now());
}

bool lr_is_connected_at(const ServerState& state, std::uint64_t now) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    const std::optional<std::int64_t> seen = app->lr_last_seen.get();
    if (!seen) return false;
    const auto at = static_cast<std::uint64_t>(std::max<std::int64_t>(*seen, 0));
    // A stamp 29 s old still counts as connected, one 30 s old does not. A stamp ahead of `now`
    // gives 0 rather than a wrapped, huge age.
    return (now > at ? now - at : 0) < 30;
}

void halt_lr_dispatch(const ServerState& state, std::uint64_t run_id, std::string_view message) {
    AppState* app = state.app();
    if (app == nullptr) return;
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        if (batch.run_id != run_id) return;
        batch.status = BatchStatus::done;
        batch.control = BatchControl::run;
        batch.halted = std::string(message);
    }
    std::cerr << fmt::format("[wrenlo] analyse Lightroom arrêtée avant de commencer : {}\n",
                             message);
    // The block above has released `batch_mutex`, so the dispatcher is not entered with it held.
    try_dispatch_next(state);
}

} // namespace server
