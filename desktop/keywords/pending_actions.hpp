// The plug-in's work channel: the long poll GET "/pending-actions" (direct or acknowledged
// delivery), its acknowledgement, the page's POST "/pending-action", and the plug-in's keyword
// report.
#pragma once

#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace server {

/// The poll's answer body, before it goes on the wire: {"actions": [...]}. Waits at most
/// `max_wait` (the query's wait, capped at 60 s) for a push when nothing is to be sent.
nlohmann::json handle_pending_actions(const ServerState& state, const PendingActionsQuery& query);

/// Tests only: when set, a poll that has to wait calls it with the length of its wait instead of
/// waiting on the clock for a push; true stands for a push. Empty in the application.
inline std::function<bool(std::chrono::seconds)> long_poll_clock_for_tests;

/// The poll's answer text (keys ascending, braces inside strings escaped; "{}" if it cannot be
/// written).
std::string handle_pending_actions_wire(const ServerState& state,
                                        const PendingActionsQuery& query);

/// The acknowledgement body: {"confirmed", "dropped", "ok": true, "parked"}.
nlohmann::json handle_pending_actions_ack(const ServerState& state, const AckBody& body);

/// GET "/pending-actions" (plug-in only: requires the token).
Result<Response> get_pending_actions(ServerState& state, const Request& request);
/// POST "/pending-actions/ack".
Result<Response> post_pending_actions_ack(ServerState& state, const Request& request);
/// POST "/pending-action": queues one action of the kinds a local client may send.
Result<Response> post_pending_action(ServerState& state, const Request& request);
/// POST "/lr-keywords/report": the plug-in's answer to a dump_keywords action.
Result<Response> post_lr_keywords_report(ServerState& state, const Request& request);

} // namespace server
