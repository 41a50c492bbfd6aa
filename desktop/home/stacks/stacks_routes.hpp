// The burst-stack routes:
//   GET "/stacks" ?gap_ms&catalog&summary → {"enabled", "gapMs", "stacks"} when off, or with
//     "error": "compute" when no index, else also {"cards", "inStacks", "natives", "photos",
//     "stackCount"} ("stacks" left out when summary=1)
//   POST "/stacks/apply" {"lr_id"} → {"affected", "applied", "frames", "ok", "skipped",
//     "validated"} (and "notSaved": [id] for boxes not written); 400 {"error": "not_identified"};
//     500 {"error": "plan"}, or {"error": sentence} when no box could be written
//   POST "/stacks/exclude" {"lr_ids", "excluded" = true} → {"changed", "ok"}
//   POST "/stacks/cover" {"lr_id"} → {"ok"}; 400 {"error": "not_in_a_stack"}
//   GET "/stacks/readiness" → {"currentRev", "needsSync", "sources", "unreachable"}
//   POST "/detections/batch-validate": the batch validation (desktop/detections/batch_validate.hpp)
//     with its photos widened to their whole stacks
#pragma once

#include "core/common/result.hpp"
#include "desktop/home/stacks/stack_index.hpp"
#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

namespace server {
class ServerState;
} // namespace server

namespace server::stacks {

/// {"cover", "key", "members", "native", "spanMs", "timesMs", "timesSubsec"}.
nlohmann::json stack_json(const Stack& stack);

/// Never fails: compute problems answer 200 with "error": "compute".
Result<Response> handle_stacks(ServerState& state, const Request& request);
/// 422 for a body without `lr_id`; 500 {"error": "plan"} when planning fails, 500 with a
/// sentence when the frames' boxes could not be written at all.
Result<Response> handle_stacks_apply(ServerState& state, const Request& request);
/// 422 for a body without `lr_ids`; failed statements count nothing.
Result<Response> handle_stacks_exclude(ServerState& state, const Request& request);
/// 400 {"error": "not_in_a_stack"} outside any stack or while stacks are off.
Result<Response> handle_stacks_cover(ServerState& state, const Request& request);
/// 500 {"error": "readiness"} when the work fails.
Result<Response> handle_stacks_readiness(ServerState& state, const Request& request);
/// `handle_batch_validate_tracked` widened by `expand_lr_ids`; fails as it does.
Result<Response> handle_batch_validate(ServerState& state, const Request& request);

} // namespace server::stacks
