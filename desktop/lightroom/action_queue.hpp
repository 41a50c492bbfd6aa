// The plug-in's action queue beyond the plain append (`ServerState::push_action`): insertion at
// the head, taking everything out, and the duplicate test of its users.
#pragma once

#include "desktop/lightroom/pending_action.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// Inserts `action` at the head of the queue and wakes every waiting poll.
void push_action_front(const ServerState& state, PendingAction action);

/// Takes every queued action out, front to back; the queue is empty afterwards.
std::vector<PendingAction> take_all_actions(const ServerState& state);

/// The number of queued actions.
std::size_t queued_action_count(const ServerState& state);

/// True when the JSON forms of the two actions are equal.
bool same_pending_action(const PendingAction& a, const PendingAction& b);

/// True when some queued action is the same as `action` (scanned front to back).
bool action_already_queued(const ServerState& state, const PendingAction& action);

/// The actions of (action, number) pairs, in the same order.
std::vector<PendingAction> actions_of(const std::vector<std::pair<PendingAction, std::uint64_t>>& pairs);

} // namespace server
