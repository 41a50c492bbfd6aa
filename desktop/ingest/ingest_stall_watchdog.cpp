// The ingest stall watchdog.
#include "desktop/ingest/ingest_stall_watchdog.hpp"

#include "core/applog/applog.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/server/server_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <thread>

namespace server {
namespace {

// Yields 0 when `since` lies after `now`, as when the wall clock is set back. With now=100 and
// since=130 the unsigned subtraction would otherwise wrap to a huge age and pass the stall
// threshold.
std::uint64_t stall_age(std::uint64_t now, std::uint64_t since) {
    return now > since ? now - since : 0;
}

// An empty snapshot gives 0, which is below the threshold, so a running alert clears once no task
// is in flight.
std::uint64_t oldest_stage_age(const IngestSnapshot& snapshot, std::uint64_t now) {
    std::uint64_t oldest = 0;
    for (const IngestInflight& e : snapshot.entries)
        oldest = std::max(oldest, stall_age(now, e.stage_since));
    return oldest;
}

} // namespace

// Takes the snapshot by value because the entries are sorted in place; the caller's copy keeps its
// order.
std::string ingest_stall_message(IngestSnapshot snapshot, std::uint64_t now,
                                 std::uint64_t capacity) {
    auto& entries = snapshot.entries;
    // The longest-stuck tasks first: they are the ones an operator needs to see.
    std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return stall_age(now, a.stage_since) > stall_age(now, b.stage_since);
    });
    std::string text = fmt::format(
        "INGEST STALL — /identify is wedged: {}/{} ingest permits free, {} task(s) in flight, "
        "oldest stage age {}s (threshold {}s). While this lasts Lightroom gets no response on "
        "/identify (it reports POST failures) even though every other endpoint still answers. "
        "Stuck tasks, newest stage first:",
        snapshot.ingest_free, capacity, entries.size(), oldest_stage_age(snapshot, now),
        ingest_stall_threshold_s);
    // The cap only shortens this listing: with 30 tasks in flight, 24 get a line, while the
    // header's task count and the stage counts below still cover 30.
    for (std::size_t i = 0; i < entries.size() && i < ingest_stall_listed; ++i) {
        const IngestInflight& e = entries[i];
        text += fmt::format("\n    lr_id={} stage={} stage_age={}s task_age={}s",
                            applog::escape_control(e.lr_id), e.stage,
                            stall_age(now, e.stage_since), stall_age(now, e.started));
    }
    // The ordered map prints the stages by name, so successive stall lines stay comparable. Its
    // keys are views of the entries' stage names, not copies.
    std::map<std::string_view, std::size_t> per_stage;
    for (const IngestInflight& e : entries)
        ++per_stage[e.stage];
    std::string counts = "{";
    for (const auto& [stage, count] : per_stage) {
        // A size above 1 means a stage already follows the opening brace, so the first one gets no
        // comma.
        if (counts.size() > 1) counts += ", ";
        counts += fmt::format("\"{}\": {}", stage, count);
    }
    counts += "}";
    text += fmt::format("\n    stages: {}  bioclip_sem_free={} persist_sem_free={}", counts,
                        snapshot.species_free, snapshot.persist_free);
    return text;
}

// `alerted_` turns a lasting stall into one line at each edge. With oldest ages of 119, 120, 135
// and 10 at successive checks, the results are nothing, the stall line, nothing, and the cleared
// line. The flag is then down again, so a later stall is reported anew.
std::optional<std::string> IngestStallWatch::check(const IngestSnapshot& snapshot,
                                                   std::uint64_t now) {
    const std::uint64_t oldest = oldest_stage_age(snapshot, now);
    if (oldest >= ingest_stall_threshold_s) {
        if (alerted_) return std::nullopt;
        alerted_ = true;
        return ingest_stall_message(snapshot, now, capacity_);
    }
    if (!alerted_) return std::nullopt;
    alerted_ = false;
    return fmt::format("INGEST STALL CLEARED — {}/{} ingest permits free, {} task(s) in flight",
                       snapshot.ingest_free, capacity_, snapshot.entries.size());
}

IngestSnapshot ingest_snapshot(const ServerState& state) {
    IngestSnapshot snapshot;
    AppState* app = state.app();
    if (app == nullptr) return snapshot;
    app->ingest_tracker.with([&](const auto& map) {
        snapshot.entries.reserve(map.size());
        for (const auto& [task, entry] : map)
            snapshot.entries.push_back(entry);
        // Read in the same callback as the entries, so the two belong closely together; the two
        // counts below are taken after it and may be slightly newer.
        snapshot.ingest_free = app->ingest_permits.available();
    });
    snapshot.species_free = app->species_permits.available();
    snapshot.persist_free = app->persist_permits.available();
    return snapshot;
}

void spawn_ingest_stall_watchdog(ServerState state, StallWatchdogTiming timing) {
    if (state.app() == nullptr) return;
    // Clock and pause are defaulted separately, so a caller may replace just one of them.
    if (!timing.now) timing.now = [] { return unix_seconds_now(); };
    if (!timing.sleep)
        timing.sleep = [](std::chrono::seconds s) {
            std::this_thread::sleep_for(s);
            return true;
        };
    // The thread is detached and outlives this call, so it owns its state and timing by move;
    // references to the parameters would dangle.
    std::thread([state = std::move(state), timing = std::move(timing)] {
        // Read again here: the capacity is only printed.
        IngestStallWatch watch(ingest_permits(process_env()));
        // The pause comes before each check, so the first check runs one interval after the start.
        // `watch` lives outside the loop because its alert flag must carry over between checks.
        while (timing.sleep(std::chrono::seconds(15))) {
            if (auto line = watch.check(ingest_snapshot(state), timing.now()))
                applog::durable(*line);
        }
    }).detach();
}

} // namespace server
