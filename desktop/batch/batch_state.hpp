// The batch record's JSON forms, the queue JSON, the halt that any runner uses, and the identify
// progress record that the Lightroom plug-in's uploads advance.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

class ServerState;

/// The identify progress of the photos being uploaded or worked by a server-side run.
struct ProcessingProgress {
    std::optional<std::string> current; ///< file being identified
    std::uint64_t index = 0;            ///< highest photo index reported so far
    std::uint64_t total = 0;
    std::uint64_t at = 0;    ///< last report, seconds since 1970
    bool server_run = false; ///< a re-run or re-acquire drives the record

    /// Keeps the index at its maximum so late reports never move it back; replaces the rest.
    void advance(std::uint64_t new_index, std::uint64_t new_total,
                 std::optional<std::string> new_current, std::uint64_t now);
    /// No current file, index, total and time 0; the server-run flag is left alone.
    void clear();
};

/// Seconds since 1970 (0 when the clock reads earlier).
std::uint64_t unix_seconds_now();

/// Lenient reading of a chain value ({id, step, of} or [id, step, of]); nothing for null, any
/// other shape or an invalid chain.
std::optional<BatchChain> de_batch_chain(const nlohmann::json& value);

/// {"id", "of", "step"}.
nlohmann::json chain_json(const BatchChain& chain);

/// The batch JSON with "chain": the active chain when its kind and label equal the batch's
/// kind and name, else null. The caller holds the batch lock; the chain lock is taken inside.
nlohmann::json batch_json(WorkQueue& work, const BatchState& batch);
nlohmann::json batch_json(const ServerState& state, const BatchState& batch);

/// `batch_json` of the current batch with both locks only tried, never waited for: nothing when
/// the batch lock is busy; "chain" null and `chain_busy` set when the chain lock is. The batch
/// lock is held while the chain lock is tried.
std::optional<nlohmann::json> try_batch_json(WorkQueue& work, bool& chain_busy);

/// The waiting jobs, front first: {"chain", "id", "kind", "label"} each.
nlohmann::json batch_queue_json(WorkQueue& work);
nlohmann::json batch_queue_json(const ServerState& state);

/// Pauses a running batch (reason word, "BATCH PAUSED (...)" logged, the stored row marked at
/// once); a paused batch keeps its first word; with no active batch the word is shown in the
/// status until the next batch starts. Never called with the batch lock or the writer held.
void halt_batch(const ServerState& state, std::string_view halted, std::string_view detail);

} // namespace server
