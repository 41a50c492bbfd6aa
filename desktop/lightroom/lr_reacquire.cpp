// Re-acquire through the Lightroom plug-in.
#include "desktop/lightroom/lr_reacquire.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_scope.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>

namespace server {

// Has the plug-in export the given photos again, provided it is connected and its open catalog is
// exactly `catalog`. The ids are then armed as a scope, an "lr" batch is started and an action
// with the scope's token and count is queued. Otherwise the loss is logged, the batch is marked
// done and the dispatcher is called.
void start_lr_reacquire(const ServerState& state, const std::string& catalog,
                        std::vector<std::string> ids) {
    AppState* app = state.app();
    if (app == nullptr) return;
    const std::optional<std::string> open = app->lr_open_catalog.get();
    if (lr_is_connected(state) && open && *open == catalog) {
        // Read before `ids` is moved away, after which its size cannot be relied on.
        const std::uint64_t total = ids.size();
        auto [token, count] = arm_lr_scope(state, std::move(ids));
        start_batch(app->work, "lr", catalog, [&](BatchState& fresh) {
            fresh.scope = "reacquire";
            fresh.total = total;
        });
        // Queued last, so the batch already exists when the action can be picked up.
        state.push_action(PendingAction::AnalyzeCatalog{"reacquire", token, count});
        return;
    }
    applog::durable(fmt::format("reacquire: Lightroom is no longer open on {} — {} photo(s) not "
                                "re-exported",
                                common::debug_quoted(catalog), ids.size()));
    {
        std::lock_guard lock(app->work.batch_mutex);
        app->work.batch.status = BatchStatus::done;
        app->work.batch.control = BatchControl::run;
        app->work.batch.name = catalog;
    }
    try_dispatch_next(state);
}

} // namespace server
