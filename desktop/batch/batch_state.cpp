// The batch record's JSON forms and the batch halt.
#include "desktop/batch/batch_state.hpp"

#include "desktop/batch/batch_resume.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fmt/format.h>

namespace server {

std::string_view status_word(BatchStatus status) {
    switch (status) {
    case BatchStatus::idle:
        return "idle";
    case BatchStatus::running:
        return "running";
    case BatchStatus::paused:
        return "paused";
    case BatchStatus::cancelled:
        return "cancelled";
    case BatchStatus::done:
        return "done";
    }
    // Reached only by a value outside the enumeration, since each named status returns above.
    return "idle";
}

std::string_view control_word(BatchControl control) {
    switch (control) {
    case BatchControl::run:
        return "run";
    case BatchControl::pause:
        return "pause";
    case BatchControl::cancel:
        return "cancel";
    }
    return "run";
}

std::uint64_t unix_seconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock set before 1970 gives a negative count, which would turn into a huge unsigned number
    // without this check.
    return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

// A chain has two to eight steps, counted from 1. Step 2 of 3 is valid; step 1 of 1 and step 3 of
// 2 are not.
bool BatchChain::valid() const {
    return !id.empty() && id.size() <= 64 && of >= 2 && of <= 8 && step >= 1 && step <= of;
}

std::optional<BatchChain> de_batch_chain(const nlohmann::json& value) {
    const nlohmann::json* id = nullptr;
    const nlohmann::json* step = nullptr;
    const nlohmann::json* of = nullptr;
    if (value.is_object()) {
        auto i = value.find("id"), s = value.find("step"), o = value.find("of");
        // All three members are required, and extra ones are ignored.
        if (i == value.end() || s == value.end() || o == value.end()) return std::nullopt;
        id = &*i, step = &*s, of = &*o;
    } else if (value.is_array() && value.size() == 3) {
        // The array form goes by position, with the step before the total: ["a", 1, 3] is step 1
        // of 3.
        id = &value[0], step = &value[1], of = &value[2];
    } else {
        return std::nullopt;
    }
    // Types are checked first because `get` throws on a mismatch, and this reader must answer bad
    // input with nothing. A step of 2.0 is a float and is refused.
    if (!id->is_string() || !step->is_number_integer() || !of->is_number_integer())
        return std::nullopt;
    const auto s = step->get<std::int64_t>(), o = of->get<std::int64_t>();
    // The range is checked before narrowing to 32 bits. Otherwise 4294967298 would become 2 and
    // pass as a valid step.
    if (s < 0 || o < 0 || s > 8 || o > 8) return std::nullopt;
    BatchChain chain{id->get<std::string>(), static_cast<std::uint32_t>(s),
                     static_cast<std::uint32_t>(o)};
    if (!chain.valid()) return std::nullopt;
    return chain;
}

// A "chain" that is null or malformed gives the same result as an absent one, so a bad chain never
// fails the request here.
std::optional<BatchChain> BatchChain::from_body(const nlohmann::json& body) {
    if (!body.is_object()) return std::nullopt;
    auto it = body.find("chain");
    if (it == body.end()) return std::nullopt;
    return de_batch_chain(*it);
}

nlohmann::json chain_json(const BatchChain& chain) {
    return nlohmann::json{{"id", chain.id}, {"of", chain.of}, {"step", chain.step}};
}

nlohmann::json BatchState::to_json() const {
    // nlohmann::json keeps object keys sorted by bytes, which is the order the page expects.
    nlohmann::json out = nlohmann::json::object();
    out["active"] = active();
    out["control"] = control_word(control);
    out["done"] = done;
    out["halted"] = halted;
    out["icloudFetches"] = icloud_fetches;
    out["icloudToDownload"] =
        icloud_to_download ? nlohmann::json(*icloud_to_download) : nlohmann::json(nullptr);
    out["kind"] = kind;
    out["masterReads"] = master_reads;
    out["name"] = name;
    out["reason"] = reason;
    out["recoveringLr"] = recovering_lr;
    out["recyclingLr"] = recycling_lr;
    // The counters are unsigned: 12 done of 10 must give 0, as a plain subtraction would wrap to a
    // huge number.
    out["remaining"] = done > total ? 0 : total - done;
    out["resumedFrom"] = resumed_from;
    out["scanTotal"] = scan_total;
    out["scanned"] = scanned;
    out["scope"] = scope;
    // Only the number of nodes is sent, not their ids.
    out["selectionNodes"] = selection.nodes.size();
    out["sent"] = sent;
    out["skipped"] = skipped;
    out["sourcePath"] = source_path;
    out["startedAt"] = started_at;
    out["status"] = status_word(status);
    out["total"] = total;
    out["waiting"] = icloud_waiting != 0 ? nlohmann::json("icloud") : nlohmann::json(nullptr);
    return out;
}

namespace {

/// The active chain's JSON when it belongs to `batch` (same kind and name), else null. The
/// caller holds the chain lock.
nlohmann::json chain_of_batch(const std::optional<ActiveChain>& slot, const BatchState& batch) {
    // Both parts must match, so a chain whose current step is another batch does not show on this
    // one.
    return slot && slot->kind == batch.kind && slot->label == batch.name ? chain_json(slot->chain)
                                                                         : nlohmann::json(nullptr);
}

} // namespace

// The order is batch lock first, then chain lock. Code that takes both must keep it to avoid a
// deadlock.
nlohmann::json batch_json(WorkQueue& work, const BatchState& batch) {
    nlohmann::json out = batch.to_json();
    std::lock_guard lock(work.chain_mutex);
    out["chain"] = chain_of_batch(work.active_chain, batch);
    return out;
}

// Suits callers that must not block behind a runner. The record is read in place under the batch
// lock, without a copy.
std::optional<nlohmann::json> try_batch_json(WorkQueue& work, bool& chain_busy) {
    chain_busy = false;
    std::unique_lock batch_lock(work.batch_mutex, std::try_to_lock);
    if (!batch_lock.owns_lock()) return std::nullopt;
    nlohmann::json out = work.batch.to_json();
    if (!out.is_object()) return out;
    std::unique_lock chain_lock(work.chain_mutex, std::try_to_lock);
    // A null "chain" can mean that none applies or that the lock was busy; the flag tells the
    // caller which.
    chain_busy = !chain_lock.owns_lock();
    out["chain"] =
        chain_busy ? nlohmann::json(nullptr) : chain_of_batch(work.active_chain, work.batch);
    return out;
}

nlohmann::json batch_json(const ServerState& state, const BatchState& batch) {
    AppState* app = state.app();
    if (app == nullptr) {
        nlohmann::json out = batch.to_json();
        out["chain"] = nullptr;
        return out;
    }
    return batch_json(app->work, batch);
}

nlohmann::json batch_queue_json(WorkQueue& work) {
    nlohmann::json out = nlohmann::json::array();
    // Held for the whole loop, so the list is one consistent picture of the queue.
    std::lock_guard lock(work.queue_mutex);
    for (const QueueEntry& entry : work.queue) {
        out.push_back(nlohmann::json{
            {"chain", entry.chain ? chain_json(*entry.chain) : nlohmann::json(nullptr)},
            {"id", entry.id},
            {"kind", entry.kind},
            {"label", entry.source}});
    }
    return out;
}

nlohmann::json batch_queue_json(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return nlohmann::json::array();
    return batch_queue_json(app->work);
}

// A running batch is paused, a paused one is left untouched, and without an active one only the
// word is stored. When two halts follow each other, the second therefore neither replaces the
// first reason nor logs again.
void halt_batch(const ServerState& state, std::string_view halted, std::string_view detail) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Carries the decision out of the locked block. `note_control` takes the batch lock itself and
    // then the writer, so calling it inside the block would deadlock.
    bool paused = false;
    {
        std::lock_guard lock(app->work.batch_mutex);
        BatchState& batch = app->work.batch;
        if (batch.status == BatchStatus::running) {
            // The control changes together with the status: the runner follows the control, and
            // `note_control` stores its word.
            batch.control = BatchControl::pause;
            batch.status = BatchStatus::paused;
            batch.halted = std::string(halted);
            paused = true;
            applog::durable(fmt::format("BATCH PAUSED ({}) — {}/{} photos. {}", halted,
                                        batch.done, batch.total, detail));
        } else if (!batch.active()) {
            // No batch to pause: the word stays in the status until the next batch starts.
            batch.halted = std::string(halted);
            applog::durable(fmt::format("BATCH HALT ({}) with no running batch. {}", halted,
                                        detail));
        }
    }
    // The stored row shows the pause at once, not only when the run ends.
    if (paused) note_control(state);
}

void ProcessingProgress::advance(std::uint64_t new_index, std::uint64_t new_total,
                                 std::optional<std::string> new_current, std::uint64_t now) {
    // After 7, a late report of 5 leaves 7, while total, file and time still take the late
    // report's values. The index does not fall when a new run begins, so `clear` has to come
    // first.
    index = std::max(index, new_index);
    total = new_total;
    current = std::move(new_current);
    at = now;
}

// `server_run` is kept, so whoever set it must also reset it.
void ProcessingProgress::clear() {
    current.reset();
    index = 0;
    total = 0;
    at = 0;
}

} // namespace server
