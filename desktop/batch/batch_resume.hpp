// The batch resume store: long batches (re-runs, direct catalog analyses, cloud scans) keep a row
// in `batch_resume` under a key made of their request, and the photos a re-run finished in
// `batch_resume_done`, so the same request within 30 days and with the same models continues
// where it stopped, and start-up re-queues the batches the last exit interrupted.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/db/writer_db.hpp"
#include "core/lrcat/scope.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/batch/work_queue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

/// A row older than this many seconds is stale: started afresh, or dropped at start-up.
inline constexpr std::int64_t BATCH_RESUME_MAX_AGE_SECONDS = 2'592'000;

/// {"catalog","kind":"rerun","nodes","scope"} as compact JSON; nodes sorted, duplicates kept.
std::string rerun_key(std::string_view scope, const std::optional<std::string>& catalog,
                      const lrcat::LrSelection& selection);
/// {"kind":"lrcat","name","nodes","scope"}.
std::string lrcat_key(std::string_view name, std::string_view scope,
                      const lrcat::LrSelection& selection);
/// {"albums" (sorted, or null for the whole account),"kind":"lrcloud","name"}.
std::string lrcloud_key(std::string_view name,
                        const std::optional<std::vector<std::string>>& albums);

/// "<detector>|<encoder>", each half "-" when not loaded, else "name@version" ("?" without a
/// version). Locks the detector's record, then the encoder's.
std::string model_key(const ServerState& state);

/// Opens or reuses a batch's row (caller holds the writer). Returns the photos already done when
/// the row is reused (same model key, changed at most 30 days before `now`), nothing when the
/// batch starts afresh (its old rows are then deleted).
std::optional<std::set<std::string>> begin(db::Connection& conn, std::string_view key,
                                           std::string_view kind, const nlohmann::json& work,
                                           std::string_view model_key, std::int64_t total,
                                           std::int64_t now);

/// `begin` for batches that count progress by the photos analysed since their first start: the
/// work's "since" is kept across resumes. Returns (since, resumed).
std::pair<std::int64_t, bool> begin_since(db::Connection& conn, std::string_view key,
                                          std::string_view kind, const nlohmann::json& work,
                                          std::string_view model_key, std::int64_t now);

/// Records one finished photo of the batch; errors are ignored.
void mark_done(db::Connection& conn, std::string_view key, std::string_view lr_id);
/// Records the photo finished inside `write`'s transaction (so only when the write commits),
/// in one statement with the records of the group's other writes.
void mark_done_with(db::GroupedWrite& write, std::string_view key, std::string_view lr_id);

/// Writes the running batch's control word into its row (nothing when it has no resume key).
/// Takes the writer itself: never call it while holding the writer or the batch lock.
void note_control(const ServerState& state);

/// Records how a batch ended: done forgets it, cancelled keeps it with "cancel", any other status
/// writes the word of `control`. Takes the writer itself.
void settle(const ServerState& state, std::string_view key, BatchStatus status,
            BatchControl control);

/// Removes the batch's done rows, then its row; errors are ignored.
void forget(db::Connection& conn, std::string_view key);

/// Removes the rows of every batch whose stored work names `source` (an analysis or a cloud
/// scan of it, a re-run of its photos), done rows first: a removed source's batches never come
/// back at start-up. Fails with the first database error; rows that do not read are kept.
Result<void> forget_source_batches(db::Connection& conn, std::string_view source);

/// Photos of `catalog` analysed at or after `since` (Unix seconds); empty on error.
std::set<std::string> analysed_since(db::Connection& conn, std::string_view catalog,
                                     std::int64_t since);
/// `analysed_since` for a catalog, or over every photo without one.
std::set<std::string> analysed_since_in(db::Connection& conn,
                                        const std::optional<std::string>& catalog,
                                        std::int64_t since);

/// Re-queues the interrupted batches, oldest first, drops the stale, cancelled and unreadable
/// ones, logs each decision and returns how many it queued. Never fails.
std::size_t restore_interrupted(const ServerState& state);
/// The same at the time `now` (Unix seconds; nothing when the clock is unreadable).
std::size_t restore_interrupted_at(const ServerState& state, std::optional<std::int64_t> now);

/// How the resume waits for the models, and what it calls once they are ready.
struct ResumePolling {
    int attempts = 450;
    std::chrono::milliseconds interval{2000};
    std::function<bool(const ServerState&)> ready;          ///< detector and species ready
    std::function<std::size_t(const ServerState&)> restore; ///< re-queues, returns the count
    std::function<void(const ServerState&)> dispatch;       ///< starts the first
    std::function<void(std::chrono::milliseconds)> sleep;   ///< waits between checks
};

/// The real checks and calls, 450 checks 2 s apart.
ResumePolling default_polling();

/// Checks readiness up to `attempts` times, `interval` apart; at the first check that finds both
/// models ready, re-queues the interrupted batches and, when at least one was queued, starts the
/// first; then ends. After the last unsuccessful check it ends without resuming anything (the
/// batches stay recorded for the next launch). Blocks the calling thread. Never fails.
void restore_interrupted_when_ready(const ServerState& state,
                                    const ResumePolling& polling = default_polling());

} // namespace server
