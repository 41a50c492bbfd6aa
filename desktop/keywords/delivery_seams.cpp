// The installed delivery hooks, process-wide: copied under their lock, run without it.
#include "desktop/keywords/delivery_seams.hpp"

#include "desktop/lightroom/pending_action.hpp"

#include <mutex>

namespace server {
namespace {

struct InstalledDeliveryHooks {
    std::mutex mutex;
    FeedRecalcHook feed_recalc;
    ActionsHook on_confirmed, on_dropped, on_parked, record_fields;
};

InstalledDeliveryHooks& installed_delivery_hooks() {
    static InstalledDeliveryHooks hooks;
    return hooks;
}

template <class Hook> void install_delivery_hook(Hook InstalledDeliveryHooks::*slot, Hook hook) {
    auto& hooks = installed_delivery_hooks();
    std::lock_guard lock(hooks.mutex);
    hooks.*slot = std::move(hook);
}

template <class Hook> Hook installed_delivery_hook(Hook InstalledDeliveryHooks::*slot) {
    auto& hooks = installed_delivery_hooks();
    std::lock_guard lock(hooks.mutex);
    return hooks.*slot;
}

void run_actions_hook(ActionsHook InstalledDeliveryHooks::*slot, const ServerState& state,
                      const std::vector<PendingAction>& actions) {
    if (actions.empty()) return;
    if (ActionsHook hook = installed_delivery_hook(slot)) hook(state, actions);
}

} // namespace

void install_feed_recalc(FeedRecalcHook hook) {
    install_delivery_hook(&InstalledDeliveryHooks::feed_recalc, std::move(hook));
}
void install_rewrite_on_confirmed(ActionsHook hook) {
    install_delivery_hook(&InstalledDeliveryHooks::on_confirmed, std::move(hook));
}
void install_rewrite_on_dropped(ActionsHook hook) {
    install_delivery_hook(&InstalledDeliveryHooks::on_dropped, std::move(hook));
}
void install_rewrite_on_parked(ActionsHook hook) {
    install_delivery_hook(&InstalledDeliveryHooks::on_parked, std::move(hook));
}
void install_record_lr_written_fields(ActionsHook hook) {
    install_delivery_hook(&InstalledDeliveryHooks::record_fields, std::move(hook));
}

bool run_feed_recalc(const ServerState& state) {
    FeedRecalcHook hook = installed_delivery_hook(&InstalledDeliveryHooks::feed_recalc);
    return hook ? hook(state) : false;
}
void rewrite_on_confirmed(const ServerState& state, const std::vector<PendingAction>& actions) {
    run_actions_hook(&InstalledDeliveryHooks::on_confirmed, state, actions);
}
void rewrite_on_dropped(const ServerState& state, const std::vector<PendingAction>& actions) {
    run_actions_hook(&InstalledDeliveryHooks::on_dropped, state, actions);
}
void rewrite_on_parked(const ServerState& state, const std::vector<PendingAction>& actions) {
    run_actions_hook(&InstalledDeliveryHooks::on_parked, state, actions);
}
void record_lr_written_fields(const ServerState& state, const std::vector<PendingAction>& actions) {
    run_actions_hook(&InstalledDeliveryHooks::record_fields, state, actions);
}

} // namespace server
