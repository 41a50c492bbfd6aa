// Handing a thumbnail recalculation's Lightroom photos to the plug-in a few at a time, and
// counting the renderings that come back.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <string_view>

namespace server {

class ServerState;
struct RecalcProgress;

/// Photos handed over per call, photos outstanding at most, and how long an unanswered request
/// keeps its place.
inline constexpr std::uint64_t recalc_feed_batch = 8;
inline constexpr std::uint64_t recalc_outstanding_max = 16;
inline constexpr std::chrono::seconds recalc_request_expiry{45};

/// Queues the next photos of an active run as "request_hires" actions (prio "background", the
/// run's size): at most 8 per call and 16 unanswered, unanswered requests older than 45 s no
/// longer counting. Nothing while a Lightroom batch analysis runs. True when it queued any
/// (the queue's waiters are then already woken).
bool feed_recalc(const ServerState& state);
bool feed_recalc_at(const ServerState& state, std::chrono::steady_clock::time_point now);

/// A hi-res rendering of `lr_id` arrived: counts it when it was outstanding in an active run,
/// ending the run once every photo came back. The caller holds the progress lock.
void note_recalc_arrival(RecalcProgress& progress, std::string_view lr_id,
                         std::chrono::steady_clock::time_point now);

/// Ends a run whose queue is empty and whose unanswered requests have all expired: the plug-in
/// will not answer them any more. The caller holds the progress lock.
void expire_idle_recalc(RecalcProgress& progress, std::chrono::steady_clock::time_point now);

/// The progress as the page reads it: active, completed, lrConnected, needsLightroom,
/// recalculated, total.
nlohmann::json recalc_progress_json(const RecalcProgress& progress);

} // namespace server
