// Performance snapshot text, its periodic loop and its route.
#include "desktop/diagnostics/perf_snapshot.hpp"

#include "core/applog/applog.hpp"
#include "desktop/batch/work_queue.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <thread>

namespace server {

namespace {

// The text between double quotes with backslash escapes, as a debug print shows it.
std::string debug_quoted(std::string_view text) {
    // The opening quote goes in first and the closing one after the loop, so empty text comes out
    // as a bare pair of quotes.
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed, which would make UTF-8 bytes from 0x80 up negative and so less
        // than 0x20. The unsigned copy keeps them out of the escape branch, and they pass through
        // unchanged.
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

// Copies the facts out while the batch lock is held, so the caller can format them after it is
// released. Gives nothing for a state without an application part.
std::optional<PerfSnapshotBatch> batch_facts(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    std::lock_guard lock(app->work.batch_mutex);
    const BatchState& batch = app->work.batch;
    // The values are matched to the struct's fields by position. The last four are all 64-bit
    // counters, so swapping two of them would still compile and would mislabel the log.
    return PerfSnapshotBatch{batch.kind,  batch.status,       batch.halted,        batch.done,
                             batch.total, batch.master_reads, batch.icloud_fetches};
}

} // namespace

// Takes no lock itself: a caller passing shared metrics must hold their mutex for the whole call.
std::string perf_snapshot_text(const PerfSnapshotBatch& batch, const PerfMetrics& metrics,
                               std::chrono::steady_clock::time_point now) {
    const auto rate = PerfMetrics::rate_per_sec(metrics, now);
    // Signed arithmetic makes a done count above the total negative instead of wrapping to a huge
    // number; the estimate is then "n/a".
    const auto remaining =
        static_cast<std::int64_t>(batch.total) - static_cast<std::int64_t>(batch.done);
    const std::string rate_text = rate ? fmt::format("{:.2f}/s", *rate) : "n/a";
    // The rate must be above zero before it divides. With 120 items left at 0.5 per second the
    // result is 120 / 0.5 / 60 = 4.0 minutes.
    const std::string eta_text = rate && *rate > 0 && remaining > 0
                                     ? fmt::format("{:.1f}", double(remaining) / *rate / 60.0)
                                     : "n/a";
    std::string text =
        fmt::format("PERF SNAPSHOT batch={} status={} halted={} done={}/{} rate={} eta_min={} "
                    "master_reads={} icloud_fetches={}",
                    debug_quoted(batch.kind), status_word(batch.status),
                    batch.halted.empty() ? "none" : batch.halted, batch.done, batch.total,
                    rate_text, eta_text, batch.master_reads, batch.icloud_fetches);
    for (const auto& [key, stat] : metrics.stages) {
        // A metric without samples is skipped, which also keeps the mean below from dividing by
        // zero.
        if (stat.count == 0) continue;
        text += fmt::format("\n  {} count={} mean={:.1f} p50={:.1f} p95={:.1f} max={:.1f}", key,
                            stat.count, stat.sum / double(stat.count), StageStat::pct(stat, 0.5),
                            StageStat::pct(stat, 0.95), stat.max);
    }
    return text;
}

void write_perf_snapshot(const ServerState& state, std::chrono::steady_clock::time_point now) {
    const PerfSnapshotBatch batch = batch_facts(state).value_or(PerfSnapshotBatch{});
    std::string text;
    {
        // The text is built under the metrics lock because it walks the live stage map. The log
        // write waits until the lock is released, so slow file output does not hold up code that
        // needs the metrics.
        auto& slot = perf_metrics();
        std::lock_guard lock(slot.mutex);
        text = perf_snapshot_text(batch, slot.metrics, now);
    }
    applog::perf_write(text);
}

bool perf_snapshot_tick(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return false;
    bool active = false;
    {
        // The lock ends with this block because write_perf_snapshot locks the same mutex again
        // through batch_facts. The batch can change between the two, so the snapshot may show one
        // that has just ended.
        std::lock_guard lock(app->work.batch_mutex);
        active = app->work.batch.active();
    }
    if (active) write_perf_snapshot(state);
    return active;
}

void spawn_perf_snapshot_loop(const ServerState& state) {
    // The lambda holds its own copy of the state, since the detached thread runs on after the
    // caller's reference may be gone.
    std::thread([state] {
        auto tick = std::chrono::steady_clock::now();
        for (;;) {
            perf_snapshot_tick(state);
            // The next tick counts from the previous one, not from now, so writing time does not
            // add up: after a 2 s write the thread sleeps about 298 s.
            tick += PERF_SNAPSHOT_PERIOD;
            std::this_thread::sleep_until(tick);
        }
    }).detach();
}

Result<Response> post_debug_perf_snapshot(ServerState& state, const Request&) {
    // The call reports no outcome, so the 200 below does not confirm that the log was written.
    write_perf_snapshot(state);
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
