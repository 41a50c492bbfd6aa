// Queue operations beyond the plain append.
#include "desktop/lightroom/action_queue.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <nlohmann/json.hpp>

namespace server {

// Adds to, drains, counts and searches the pending_actions queue of the AppState. Functions that
// touch the queue hold pending_mutex while they do so, and they treat a missing AppState as a
// queue that is empty: a pushed action is dropped, and the others return an empty list, 0 or
// false. Two actions are the same when both their kind index and their JSON form match.
void push_action_front(const ServerState& state, PendingAction action) {
    AppState* app = state.app();
    if (app == nullptr) return;
    {
        std::lock_guard lock(app->pending_mutex);
        app->pending_actions.push_front(std::move(action));
    }
    // Waiters are notified after the lock is released, so a woken one does not run straight into a
    // mutex still held here.
    app->pending_notify.notify_waiters();
}

std::vector<PendingAction> take_all_actions(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return {};
    std::lock_guard lock(app->pending_mutex);
    std::vector<PendingAction> taken(std::make_move_iterator(app->pending_actions.begin()),
                                     std::make_move_iterator(app->pending_actions.end()));
    // The moved-from actions are still elements of the queue; clearing them under the same lock
    // keeps other threads from seeing them.
    app->pending_actions.clear();
    return taken;
}

std::size_t queued_action_count(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return 0;
    std::lock_guard lock(app->pending_mutex);
    return app->pending_actions.size();
}

bool same_pending_action(const PendingAction& a, const PendingAction& b) {
    // The cheap index test comes first and also keeps two kinds apart whose JSON happens to be
    // equal.
    if (a.kind.index() != b.kind.index()) return false;
    return pending_action_json(a) == pending_action_json(b);
}

bool action_already_queued(const ServerState& state, const PendingAction& action) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    // Built once and before locking, which shortens the time the queue is held.
    const nlohmann::json wanted = pending_action_json(action);
    std::lock_guard lock(app->pending_mutex);
    for (const PendingAction& queued : app->pending_actions)
        if (queued.kind.index() == action.kind.index() && pending_action_json(queued) == wanted)
            return true;
    return false;
}

std::vector<PendingAction>
actions_of(const std::vector<std::pair<PendingAction, std::uint64_t>>& pairs) {
    std::vector<PendingAction> out;
    out.reserve(pairs.size());
    for (const auto& [action, number] : pairs) out.push_back(action);
    return out;
}

} // namespace server
