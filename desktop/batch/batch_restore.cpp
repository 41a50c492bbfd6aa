// Start-up restore of the batches the last exit interrupted, and the wait for the models.
#include "desktop/batch/batch_resume.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/batch/work_runners.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

namespace server {

namespace {

/// Batches left paused when more than this many photos remain.
constexpr std::uint64_t kRunningRestoreLimit = 500;

/// Pass 1: the rows that can still be resumed; stale, cancelled and unreadable rows go.
std::vector<InterruptedBatch> restore_read_rows(db::Connection& conn,
                                                std::optional<std::int64_t> now) {
    std::vector<InterruptedBatch> kept;
    // Oldest first, and the rows are queued in this order later on. If the query fails the result
    // is empty and nothing is restored.
    auto rows = conn.execute("SELECT key, kind, work, control, model_key, total, updated_at "
                             "FROM batch_resume ORDER BY updated_at");
    if (!rows) return kept;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto key = rows->get_text(r, 0);
        auto kind = rows->get_text(r, 1);
        auto work = rows->get_text(r, 2);
        auto control = rows->get_text(r, 3);
        auto model = rows->get_text(r, 4);
        auto total = rows->get_int64(r, 5);
        auto updated = rows->get_int64(r, 6);
        // A row with an unreadable column is passed over but not forgotten, unlike the rows
        // dropped below.
        if (!key || !kind || !work || !control || !model || !total || !updated) continue;
        // Without a usable clock no row is too old. Raising a negative timestamp to 0 also keeps
        // the subtraction from overflowing.
        if (now && *now - std::max<std::int64_t>(*updated, 0) > BATCH_RESUME_MAX_AGE_SECONDS) {
            forget(conn, *key);
            continue;
        }
        if (*control != "run" && *control != "pause") {
            forget(conn, *key);
            continue;
        }
        // With exceptions turned off, bad JSON comes back as a discarded value, so one damaged row
        // cannot stop the others from being restored.
        nlohmann::json parsed = nlohmann::json::parse(*work, nullptr, false);
        if (parsed.is_discarded()) {
            forget(conn, *key);
            continue;
        }
        // Stays 0 when the count cannot be read, which makes the batch look as if nothing were
        // done yet.
        std::uint64_t done = 0;
        if (auto count =
                conn.execute("SELECT COUNT(*) FROM batch_resume_done WHERE key = ?", {*key});
            count && count->row_count() > 0)
            done = static_cast<std::uint64_t>(
                std::max<std::int64_t>(count->get_int64(0, 0).value_or(0), 0));
        // The strings are moved out, so key, kind and model must not be used after this point in
        // the loop.
        kept.push_back(InterruptedBatch{
            std::move(*key), std::move(*kind), std::move(*model), std::move(parsed), done,
            static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0)), *control == "pause"});
    }
    return kept;
}

} // namespace

std::size_t restore_interrupted(const ServerState& state) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    // A clock set before 1970 is passed on as no time at all, which turns the age limit off.
    return restore_interrupted_at(state, seconds >= 0 ? std::optional<std::int64_t>(seconds)
                                                      : std::nullopt);
}

std::size_t restore_interrupted_at(const ServerState& state, std::optional<std::int64_t> now) {
    AppState* app = state.app();
    if (app == nullptr) return 0;

    std::vector<InterruptedBatch> rows;
    {
        // The writer is held only while the rows are read; it is locked again for a single row
        // below, and the restorers run without it.
        auto guard = app->db.writer.lock();
        rows = restore_read_rows(guard.conn(), now);
    }

    std::size_t count = 0;
    for (InterruptedBatch& row : rows) {
        if (row.kind == "apple") {
            {
                auto guard = app->db.writer.lock();
                forget(guard.conn(), row.key);
            }
            applog::durable("BATCH NOT RESUMED (apple) — not available on this platform");
            continue;
        }
        const auto restorer = app->work_runners.restorers.find(row.kind);
        // A kind without a restorer is skipped and its row stays stored, as it does when the
        // restorer returns no job.
        if (restorer == app->work_runners.restorers.end() || !restorer->second) continue;
        std::optional<RestoredJob> job = restorer->second(state, row, now.value_or(0));
        if (!job) continue;

        // Guards against wrapping when more photos are done than the total says. A total of 1200
        // with 800 done leaves 400, within the limit; an unknown total of 0 leaves 0 and so passes
        // the size test.
        const std::uint64_t left = row.total > row.done ? row.total - row.done : 0;
        // A batch goes on by itself only if it was not paused, covers a named part of its source
        // and has at most 500 photos left.
        const bool running = !row.paused && job->names_a_part && left <= kRunningRestoreLimit;
        // The key is marked before the job is queued, so the job is never in the queue without its
        // paused mark.
        if (!running) app->paused_resume_keys.with([&](auto& keys) { keys.insert(row.key); });
        std::optional<BatchChain> chain;
        // The object test comes first because the stored work may be any valid JSON value.
        if (row.work.is_object() && row.work.contains("chain"))
            chain = de_batch_chain(row.work["chain"]);
        // Only the work is moved out; kind and label are still needed for the log line.
        state.enqueue_batch_in_chain(job->kind, job->label, std::move(job->work), chain);
        std::string suffix;
        if (row.paused)
            suffix = ", paused";
        else if (!running)
            suffix = ", paused (whole source or large: waits for « Resume »)";
        applog::durable(fmt::format("BATCH RESTORED ({}) — {}, {}{}", job->kind, job->label,
                                    job->progress, suffix));
        ++count;
    }
    return count;
}

// The polling steps are functions so that a caller can replace the clock, the readiness test or
// the restore. With no models_ready runner the models count as not ready.
ResumePolling default_polling() {
    ResumePolling polling;
    polling.ready = [](const ServerState& state) {
        const auto& ready = work_runners(state).models_ready;
        return ready && ready(state);
    };
    polling.restore = restore_interrupted;
    polling.dispatch = try_dispatch_next;
    polling.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    return polling;
}

void restore_interrupted_when_ready(const ServerState& state, const ResumePolling& polling) {
    for (int attempt = 0; attempt < polling.attempts; ++attempt) {
        if (polling.ready(state)) {
            // Restores once at most, since the function returns after the first ready answer;
            // dispatching is left out when nothing was queued.
            if (polling.restore(state) > 0) polling.dispatch(state);
            return;
        }
        // No pause follows the last attempt: three attempts sleep twice. If the models never
        // become ready, the stored rows are left untouched.
        if (attempt + 1 < polling.attempts) polling.sleep(polling.interval);
    }
}

} // namespace server
