// Places where work of other subsystems hooks into the plug-in deliveries. Each does nothing
// until its subsystem installs it (at start-up, once); installing again replaces the hook.
#pragma once

#include <functional>
#include <vector>

namespace server {

class ServerState;
struct PendingAction;

/// Reacts to a list of actions (confirmed, dropped or parked ones).
using ActionsHook = std::function<void(const ServerState&, const std::vector<PendingAction>&)>;
/// Hands the next photos of the hi-res recalculation to the plug-in; true when it queued any.
using FeedRecalcHook = std::function<bool(const ServerState&)>;

void install_feed_recalc(FeedRecalcHook hook);
void install_rewrite_on_confirmed(ActionsHook hook);
void install_rewrite_on_dropped(ActionsHook hook);
void install_rewrite_on_parked(ActionsHook hook);
void install_record_lr_written_fields(ActionsHook hook);

/// Callers: each runs the installed hook, or does nothing (false for the feed) without one.
/// Called without any lock held.
bool run_feed_recalc(const ServerState& state);
void rewrite_on_confirmed(const ServerState& state, const std::vector<PendingAction>& actions);
void rewrite_on_dropped(const ServerState& state, const std::vector<PendingAction>& actions);
void rewrite_on_parked(const ServerState& state, const std::vector<PendingAction>& actions);
void record_lr_written_fields(const ServerState& state, const std::vector<PendingAction>& actions);

} // namespace server
