// The Lightroom crash watchdog and the crash recovery.
#include "desktop/lightroom/lr_crash_watchdog.hpp"

#include "core/applog/applog.hpp"
#include "core/common/text.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lightroom/heartbeat.hpp"
#include "desktop/lightroom/lr_batch_start.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/lightroom/process_control.hpp"
#include "desktop/platform/lightroom_host.hpp"
#include "desktop/server/app_state.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <thread>

namespace server {
namespace {

// Decides on each tick whether Lightroom has crashed under a running batch and, if so, brings it
// back and continues the batch. `CrashWatchdog::tick` only detects and counts; the recovery itself
// blocks for minutes, so it is started through a callback on another thread. The two meet in the
// app state: `lr_recovering` admits one recovery at a time, and batch fields are read and written
// under `batch_mutex`. That lock is held for short copies and updates only, not across probes,
// sleeps or the relaunch.
constexpr std::uint32_t CRASH_MAX_ATTEMPTS = 3;
constexpr std::uint64_t CRASH_STALE_SECONDS = 45;
constexpr std::uint64_t CRASH_BUSY_LOG_EVERY = 300;
constexpr auto CRASH_RECONNECT_WAIT = std::chrono::seconds(180);
constexpr auto CRASH_RECONNECT_POLL = std::chrono::seconds(3);
// Far below CRASH_STALE_SECONDS, so a heartbeat left over from before the crash does not pass for
// a reconnection.
constexpr std::uint64_t CRASH_RECONNECTED_UNDER = 15;

std::optional<std::uint64_t> crash_last_heartbeat(const AppState& app) {
    const std::optional<std::int64_t> seen = app.lr_last_seen.get();
    if (!seen) return std::nullopt;
    // A negative time becomes 0, which reads as very old. Cast directly, -5 would wrap to a huge
    // unsigned value.
    return static_cast<std::uint64_t>(std::max<std::int64_t>(*seen, 0));
}

/// Outside text (a reported path, a batch scope) escaped for a log line, without quotes around.
std::string crash_log_text(std::string_view text) {
    // `debug_quoted` supplies the escaping; the first and last characters, its quotes, are cut off
    // again.
    std::string quoted = common::debug_quoted(text);
    return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

// Shared exit for a missing path, a failed relaunch and a timeout. A batch stopped by the user
// does not come through here, as that is no failure.
void crash_recovery_failed(AppState& app) {
    app.lr_recovery_counters.with([](LrRecoveryCounters& c) { ++c.failed; });
    clear_lr_restart_flags(app);
}

// These scopes continue in the existing batch record; any other one is started again with its
// stored scope and selection.
bool crash_resumes_in_place(std::string_view scope) {
    return scope == "all" || scope == "resume" || scope == "refresh";
}

} // namespace

CrashWatchdog::CrashWatchdog(StartRecovery start_recovery)
    : start_recovery_(std::move(start_recovery)) {
    if (!start_recovery_)
        start_recovery_ = [](const ServerState& state) {
            // The state is captured by value because the detached thread can outlive the caller's
            // reference.
            std::thread([state] { recover_crashed_lr(state); }).detach();
        };
}

void CrashWatchdog::tick(const ServerState& state, std::uint64_t now) {
    AppState* app = state.app();
    if (app == nullptr) return;
    bool lr_running = false;
    std::uint64_t done = 0, started_at = 0;
    {
        // Copies what the tick needs and lets go, so the blocking probe further down does not hold
        // up other users of the batch.
        std::lock_guard lock(app->work.batch_mutex);
        const BatchState& batch = app->work.batch;
        lr_running = batch.status == BatchStatus::running && batch.kind == "lr";
        done = batch.done;
        started_at = batch.started_at;
    }
    if (!lr_running) {
        attempts_ = 0;
        batch_mark_ = 0;
        progressed_ = false;
        return;
    }
    // A changed start time marks a new batch and clears only `progressed_`. The attempt count
    // stays: if a recovery restarts the batch with a new start time and it crashes again with
    // nothing done, that is attempt 2, not 1.
    if (started_at != batch_mark_) {
        batch_mark_ = started_at;
        progressed_ = false;
    }
    if (done > 0) {
        progressed_ = true;
        attempts_ = 0;
    } else if (progressed_) {
        attempts_ = 0;
    } else if (attempts_ >= CRASH_MAX_ATTEMPTS) {
        return; // a batch that has done nothing gets three recoveries, no more
    }
    // While a recovery is under way the heartbeat is naturally old, so counting it as another
    // crash would use up the attempts.
    if (app->lr_recovering.load()) return;

    // With an unreadable clock the age stays 0 and the tick ends below. With no heartbeat ever
    // seen the age is the largest value, so the probe runs.
    std::uint64_t stale = 0;
    if (now != 0) {
        const std::optional<std::uint64_t> heartbeat = crash_last_heartbeat(*app);
        stale =
            heartbeat ? heartbeat_age(now, *heartbeat) : std::numeric_limits<std::uint64_t>::max();
    }
    if (stale < CRASH_STALE_SECONDS) return;

    // Three outcomes: true for running, false for gone, empty for unknown. A throwing probe counts
    // as unknown, and only a definite false leads to a relaunch.
    std::optional<bool> probe;
    try {
        probe = lr_process_probe(*lightroom_host(state));
    } catch (...) {
        probe.reset();
    }
    if (probe == std::optional<bool>(false)) {
        // Counted before the start, so a recovery that fails has used its attempt too.
        ++attempts_;
        app->lr_recovery_counters.with([now](LrRecoveryCounters& c) {
            ++c.crashes_detected;
            c.last_crash_at = now;
        });
        applog::durable(
            fmt::format("LR crash watchdog: heartbeat stale {}s during an active batch, "
                        "Lightroom process gone — attempting auto-recovery ({}/{})",
                        stale, attempts_, CRASH_MAX_ATTEMPTS));
        start_recovery_(state);
        return;
    }
    // Limits the busy message to one per CRASH_BUSY_LOG_EVERY seconds. The stamp is not reset
    // between batches, so the spacing holds across them.
    if (last_busy_log_ && heartbeat_age(now, *last_busy_log_) < CRASH_BUSY_LOG_EVERY) return;
    last_busy_log_ = now;
    applog::durable(fmt::format("LR crash watchdog: heartbeat stale {}s but Lightroom is still "
                                "running (or unknown: {}) — busy, not crashed; NOT relaunching it",
                                stale, probe_text(probe)));
}

void spawn_lr_crash_watchdog(const ServerState& state, WatchTiming timing) {
    if (state.app() == nullptr) return;
    std::thread([state, timing = with_real_timing(std::move(timing))] {
        // Each recovery gets a thread of its own, so ticks go on during it, and takes the same
        // clock as the ticks. The loop ends when `sleep` returns false.
        CrashWatchdog watchdog([now = timing.now](const ServerState& s) {
            std::thread([s, now] { recover_crashed_lr(s, now); }).detach();
        });
        while (timing.sleep(std::chrono::seconds(10)))
            watchdog.tick(state, timing.now());
    }).detach();
}

void recover_crashed_lr(const ServerState& state, const UnixClock& now) {
    AppState* app = state.app();
    if (app == nullptr) return;
    // Test and set in one atomic step, so two callers cannot both get past it. The guard is
    // created only afterwards; otherwise the losing call would clear the winner's flag on return.
    if (app->lr_recovering.exchange(true)) return; // another recovery runs
    struct FlagRelease {
        AppState& app;
        ~FlagRelease() { app.lr_recovering.store(false); }
    } release{*app};
    const UnixClock clock = now ? now : UnixClock([] { return unix_seconds_now(); });

    {
        std::lock_guard lock(app->work.batch_mutex);
        app->work.batch.recovering_lr = true;
    }

    const std::optional<std::string> path = app->lr_catalog_path.get();
    if (!path || path->empty()) {
        applog::durable("LR crash recovery: no known catalog path — cannot relaunch");
        crash_recovery_failed(*app);
        return;
    }
    applog::durable(
        fmt::format("LR crash recovery: relaunching Lightroom on {}", crash_log_text(*path)));
    const nlohmann::json answer = open_catalog_path_as(state, *path, /*spare_busy_lr=*/false);
    const auto ok = answer.find("ok");
    // Only an `ok` equal to true counts as success; an answer without the key is a failure as
    // well.
    if (ok == answer.end() || *ok != true) {
        // Also where the switch cannot even start: waiting 180 s for it would be for nothing.
        applog::durable(
            fmt::format("LR crash recovery: relaunch failed: {}",
                        answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        crash_recovery_failed(*app);
        return;
    }

    auto host = lightroom_host(state);
    // The deadline runs on the host's clock, while heartbeat ages below use Unix time from
    // `clock`; the two must not be mixed.
    const auto deadline = host->now() + CRASH_RECONNECT_WAIT;
    for (;;) {
        if (host->now() >= deadline) {
            applog::durable(fmt::format(
                "LR crash recovery: gave up waiting {}s for Lightroom to reconnect",
                std::chrono::duration_cast<std::chrono::seconds>(CRASH_RECONNECT_WAIT).count()));
            crash_recovery_failed(*app);
            return;
        }
        bool still_running = false;
        {
            std::lock_guard lock(app->work.batch_mutex);
            still_running = app->work.batch.status == BatchStatus::running;
        }
        if (!still_running) { // stopped by the user while we waited
            clear_lr_restart_flags(*app);
            return;
        }
        // Sleeping comes before the heartbeat check, so Lightroom has at least one poll interval
        // to start.
        host->sleep_for(CRASH_RECONNECT_POLL);
        const std::uint64_t t = clock();
        const std::optional<std::uint64_t> heartbeat = crash_last_heartbeat(*app);
        // An age of 14 s ends the wait, 15 s does not. If the clock reads 0 no age can be worked
        // out, and the wait ends as if reconnected.
        if (t == 0 || (heartbeat && heartbeat_age(t, *heartbeat) < CRASH_RECONNECTED_UNDER)) break;
    }

    std::string scope;
    lrcat::LrSelection selection;
    {
        std::lock_guard lock(app->work.batch_mutex);
        // Read after the wait, so the values are those of the batch as it stands now. An empty
        // scope is resumed as "new".
        scope = app->work.batch.scope.empty() ? "new" : app->work.batch.scope;
        selection = app->work.batch.selection;
    }
    // Copies the armed token and the number of its entries; nothing armed gives an empty token and
    // 0.
    auto [token, count] = app->armed_lr_scope.with([](const auto& armed) {
        if (!armed) return std::make_pair(std::string(), std::uint64_t{0});
        return std::make_pair(
            armed->first, static_cast<std::uint64_t>(armed->second ? armed->second->size() : 0));
    });
    app->lr_recovery_counters.with([](LrRecoveryCounters& c) { ++c.reconnected_after_crash; });

    if (crash_resumes_in_place(scope)) {
        applog::durable(fmt::format(
            "LR crash recovery: reconnected — RESUMING {} in place (scope=resume)", scope));
        {
            // The record is reset before the action is pushed, so whoever takes the action finds a
            // running batch with zero counters. The restart flags are cleared here by hand, as
            // this branch returns without `clear_lr_restart_flags`.
            std::lock_guard lock(app->work.batch_mutex);
            BatchState& batch = app->work.batch;
            batch.status = BatchStatus::running;
            batch.control = BatchControl::run;
            batch.recovering_lr = false;
            batch.recycling_lr = false;
            batch.total = 0;
            batch.done = 0;
            batch.scanned = 0;
            batch.scan_total = 0;
            batch.lr_progress_at = clock();
        }
        state.push_action(PendingAction::AnalyzeCatalog{"resume", token, count});
        return;
    }
    applog::durable(fmt::format("LR crash recovery: reconnected — resuming the batch (scope={})",
                                crash_log_text(scope)));
    start_lr_batch(state, scope, selection);
    clear_lr_restart_flags(*app);
}

} // namespace server
