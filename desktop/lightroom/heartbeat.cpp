// The plug-in's heartbeat and the status answer it reads back.
#include "desktop/lightroom/heartbeat.hpp"

#include "core/applog/applog.hpp"
#include "core/database/index_repair.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/models/insect_catchup.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/lr_liveness.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/sources/source_stall.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <mutex>
#include <shared_mutex>

namespace server {
namespace {

// Answers the plug-in's heartbeat and does upkeep on the way. A GET records what the plug-in
// reported, judges the connection, ends an abandoned batch and tries to dispatch the next job, and
// only then builds the status object, so the answer reflects the effects of the same call. A POST
// only stores a catalog name and the stamp. The batch is read under work.batch_mutex, the database
// counts run under a shared hold of removal_gate, and the count of unclassified images is kept in
// a process-wide cache.
struct PendingCount {
    // Monotonic, so a change of the wall clock cannot stretch or shorten the time an entry stays
    // usable.
    std::chrono::steady_clock::time_point at;
    std::uint64_t generation = 0;
    // The bit pattern of the float makes the comparison exact, and even a NaN matches itself,
    // which == would not allow.
    std::uint32_t confidence_bits = 0;
    std::uint64_t count = 0;
};

// Holds a single entry: a store for another confidence or generation overwrites the previous one.
struct PendingCountCache {
    std::mutex mutex;
    std::optional<PendingCount> entry;
};

PendingCountCache& pending_count_cache() {
    // A function-local static is built on first use, in a thread-safe way, and then shared by all
    // callers.
    static PendingCountCache cache;
    return cache;
}

void stamp_heartbeat(AppState& app, std::uint64_t now) {
    app.lr_last_seen.set(static_cast<std::int64_t>(now));
}

/// Step of the status: an "lr" batch without activity for over 180 s was abandoned by the
/// plug-in. It ends (status done, control run) with "plugin_silent" and keeps its done count, so
/// it is not reported as complete.
void end_abandoned_lr_batch(AppState& app, std::uint64_t now, std::uint64_t processing_at) {
    // Test and change happen under one lock, so a batch that ends in the meantime is not
    // overwritten.
    std::lock_guard lock(app.work.batch_mutex);
    BatchState& batch = app.work.batch;
    // Only a running "lr" batch with a known start can be ended here. One that is recovering or
    // recycling is left alone, however long it has been silent.
    if (batch.status != BatchStatus::running || batch.kind != "lr" || batch.recovering_lr ||
        batch.recycling_lr || batch.started_at == 0)
        return;
    if (!lr_batch_is_stale(batch.started_at, batch.lr_progress_at, processing_at, now)) return;
    // The newest sign of life sets the silence given in the log. With a start at 100, batch
    // progress at 250, processing at 240 and now at 450, it reports 200 s.
    const std::uint64_t last = std::max({batch.started_at, batch.lr_progress_at, processing_at});
    batch.status = BatchStatus::done;
    batch.control = BatchControl::run;
    batch.halted = "plugin_silent";
    applog::durable(
        fmt::format("Lightroom batch ended: no sign of the plug-in for {}s ({} of {} photos done)",
                    heartbeat_age(now, last), batch.done, batch.total));
}

std::uint64_t pending_classification(AppState& app, float confidence, bool batch_active,
                                     std::chrono::steady_clock::time_point at) {
    // Read before counting: if the generation moves during the count, the result is filed under
    // the older one, and the next call outside an active batch counts again.
    const std::uint64_t generation = app.db.data_gen ? app.db.data_gen->current() : 0;
    if (auto hit = heartbeat_pending_cached(generation, confidence, batch_active, at)) return *hit;
    std::uint64_t count = 0;
    {
        // The gate and the connection are given back at the end of this block, before the cache's
        // mutex is taken.
        std::shared_lock gate(app.removal_gate);
        auto conn = app.db.read_pool.lock();
        count = count_unclassified_images(*conn, confidence);
    }
    heartbeat_pending_store(generation, confidence, count, at);
    return count;
}

nlohmann::json insect_regate_status(AppState& app) {
    // The ids are copied out, so the tracker is not held while the database query runs. Without
    // tracked ids the answer is null.
    std::optional<std::vector<std::int64_t>> tracked =
        app.regate_tracker.with([](const RegateTracker& t) { return t.tracked; });
    if (!tracked) return nullptr;
    std::uint64_t remaining = 0;
    {
        std::shared_lock gate(app.removal_gate);
        auto conn = app.db.read_pool.lock();
        remaining = insect_regate_remaining(*conn, *tracked);
    }
    if (remaining == 0) {
        // The re-gating is over: nothing left to follow.
        app.regate_tracker.with([](RegateTracker& t) { t.tracked.reset(); });
        return nullptr;
    }
    const std::uint64_t total =
        app.regate_tracker.with([](const RegateTracker& t) { return t.tracked_total; });
    // Done is derived from what is left: with a total of 50 and 12 remaining it is 38. If more
    // remain than the total, it is 0, because the unsigned subtraction would wrap.
    return nlohmann::json{{"done", total > remaining ? total - remaining : 0},
                          {"remaining", remaining},
                          {"total", total}};
}

// A connection decides first; the process state matters only without one. A process that was not
// probed gives "unknown".
std::string_view lr_state_word(bool connected, Process process) {
    if (connected) return "connected";
    switch (process) {
    case Process::running:
        return "plugin-silent";
    case Process::gone:
        return "closed";
    default:
        return "unknown";
    }
}

} // namespace

// Two clocks are needed: `now` is compared with stored wall-clock stamps, while `instant` measures
// the age of the cached count.
HeartbeatClock HeartbeatClock::current() {
    return HeartbeatClock{unix_seconds_now(), std::chrono::steady_clock::now()};
}

std::optional<std::uint64_t> heartbeat_pending_cached(std::uint64_t generation,
                                                      float min_confidence, bool batch_active,
                                                      std::chrono::steady_clock::time_point at) {
    PendingCountCache& cache = pending_count_cache();
    std::lock_guard lock(cache.mutex);
    if (!cache.entry ||
        cache.entry->confidence_bits != std::bit_cast<std::uint32_t>(min_confidence))
        return std::nullopt;
    if (cache.entry->generation == generation) return cache.entry->count;
    // During a batch a count of an older generation is still accepted for a short time: one stored
    // 3 s ago is returned, one stored 6 s ago is not. The test of `at` against the stored time
    // comes first because a negative age would pass the limit.
    if (batch_active && at >= cache.entry->at && at - cache.entry->at <= std::chrono::seconds(5))
        return cache.entry->count;
    return std::nullopt;
}

void heartbeat_pending_store(std::uint64_t generation, float min_confidence, std::uint64_t count,
                             std::chrono::steady_clock::time_point at) {
    PendingCountCache& cache = pending_count_cache();
    std::lock_guard lock(cache.mutex);
    cache.entry = PendingCount{at, generation, std::bit_cast<std::uint32_t>(min_confidence), count};
}

void heartbeat_pending_clear() {
    PendingCountCache& cache = pending_count_cache();
    std::lock_guard lock(cache.mutex);
    cache.entry.reset();
}

// The order of the steps matters. The stamp comes before the connection test, so that this
// heartbeat can count towards it, and a stale batch is ended before the dispatcher is asked for
// the next job. Without an AppState the result is a JSON null.
nlohmann::json handle_heartbeat(const ServerState& state,
                                const std::map<std::string, std::string>& params,
                                const HeartbeatClock& clock) {
    AppState* app = state.app();
    if (app == nullptr) return nullptr;
    const std::uint64_t now = clock.now;
    auto param = [&params](const char* key) -> std::optional<std::string> {
        auto it = params.find(key);
        if (it == params.end()) return std::nullopt;
        return it->second;
    };

    // 1-2: the open catalog, the stamp, the plug-in's version.
    if (std::optional<std::string> catalog = param("catalog")) {
        std::optional<std::string> path = param("catalog_path");
        // An empty path is treated like one that was not sent.
        if (path && path->empty()) path.reset();
        // The stamp is set only when note_open_catalog returns true. A request without "catalog"
        // leaves the last-seen time as it was.
        if (note_open_catalog(state, *catalog,
                              path ? std::optional<std::string_view>(*path) : std::nullopt))
            stamp_heartbeat(*app, now);
    }
    if (std::optional<std::string> version = param("plugin_version"); version && !version->empty())
        app->lr_reported_plugin_version.set(*version);

    // 3-8: readiness, connection, plug-in version, identify progress.
    const bool ready = app->detector.get() != nullptr;
    const bool connected = lr_is_connected_at(state, now);
    nlohmann::json catalog = nullptr;
    // The name is reported only while connected; otherwise the answer holds null, even if an
    // earlier name is still stored.
    if (connected)
        if (auto name = app->lr_open_catalog.get()) catalog = *name;
    const std::optional<std::string> reported = app->lr_reported_plugin_version.get();
    const std::optional<std::string> shipped = app->lr_plugin_version.get();
    // Any difference counts, since the versions are compared as plain text, and a connected
    // plug-in that has reported no version is outdated too. Without a known shipped version the
    // result is false.
    const bool outdated = shipped && connected && (!reported || *reported != *shipped);
    const ProcessingProgress processing = app->processing_progress.get();
    // Progress counts as active up to an age of 29 s; at 30 s it no longer does. A zero total or
    // time means there is nothing to show.
    const bool processing_active =
        processing.total != 0 && processing.at != 0 && heartbeat_age(now, processing.at) < 30;

    // 9: an abandoned plug-in batch ends; the dispatcher may start the next job either way.
    end_abandoned_lr_batch(*app, now, processing.at);
    // Called while batch_mutex is not held here: the step before has released it, and the block
    // below takes it afresh.
    try_dispatch_next(state);

    // 10-11: the usage watcher and the batch JSON.
    nlohmann::json batch_value;
    bool batch_active = false;
    bool lrcat_active = false;
    {
        std::lock_guard lock(app->work.batch_mutex);
        // This is a reference into shared state, so what later steps need is copied into the outer
        // variables before the lock ends.
        const BatchState& batch = app->work.batch;
        watch_batch(batch.started_at, batch.status == BatchStatus::running,
                                 batch.status == BatchStatus::done, batch.kind, batch.done, now);
        batch_active = batch.active();
        lrcat_active = batch_active && batch.kind == "lrcat";
        batch_value = batch_json(state, batch);
        if (batch_value.is_object()) {
            const std::uint64_t last_progress =
                std::max({batch.started_at, batch.lr_progress_at, processing.at});
            // Without the test for 0, a batch with no recorded time would seem idle since 1970. A
            // batch that is not active also shows 0.
            const std::uint64_t idle =
                last_progress != 0 && batch_active ? heartbeat_age(now, last_progress) : 0;
            batch_value["lastProgressAt"] = last_progress;
            batch_value["idleFor"] = idle;
            if (stall_waiting_on_source(state, batch, idle)) batch_value["waiting"] = "source";
        }
    }

    // 12: metadata sync.
    const MetadataSweepProgress sync = app->metadata_sweep.get();
    // An unfinished sweep that stops reporting turns inactive by itself once its last update is 16
    // s old.
    const bool sync_active =
        sync.total != 0 && sync.done < sync.total && heartbeat_age(now, sync.at) < 16;

    // 13-14: the two counts.
    const auto [bioclip_enabled, confidence] = app->settings.with([](const ServerSettings& s) {
        return std::pair{s.bioclip_enabled, s.rtdetr_min_confidence};
    });
    const std::uint64_t pending =
        pending_classification(*app, confidence, batch_active, clock.instant);
    nlohmann::json regate = insect_regate_status(*app);

    // 15-17: Lightroom's state, probed only while the plug-in is not heard from.
    Process process = Process::not_probed;
    if (!connected) process = probed_process(state, clock.instant);
    const std::string_view lr_state = lr_state_word(connected, process);
    nlohmann::json stalled = nullptr;
    // An active "lrcat" batch suppresses the alarm, but "lrState" still says "plugin-silent". For
    // alarm values other than the two below, "lrStalled" stays null.
    if (lr_state == "plugin-silent" && !lrcat_active) {
        switch (lr_stalled_alarm()) {
        case Alarm::silent:
            stalled = "silent";
            break;
        case Alarm::never:
            stalled = "never";
            break;
        default:
            break;
        }
    }

    nlohmann::json out = nlohmann::json::object();
    out["backgroundPasses"] = app->passes.snapshot();
    out["batch"] = std::move(batch_value);
    out["bioclipEnabled"] = bioclip_enabled;
    out["bioclipPending"] = pending;
    out["catalog"] = std::move(catalog);
    out["dataDisk"] = nullptr;
    out["dataGen"] = app->db.data_gen ? app->db.data_gen->current() : 0;
    out["dbFatal"] = db::DB_FATAL.load();
    out["geoCityDone"] = GEO_CITY_DONE.load();
    out["geoCityGen"] = GEO_CITY_GEN.load();
    out["geoCityTodo"] = GEO_CITY_TODO.load();
    out["insectRegate"] = std::move(regate);
    out["lrStalled"] = std::move(stalled);
    out["lrState"] = lr_state;
    out["lr_connected"] = connected;
    out["metadataSync"] = {{"active", sync_active}, {"done", sync.done}, {"total", sync.total}};
    out["pluginOutdated"] = outdated;
    // A default-built JSON value is null, so an unknown version appears as null and not as an
    // empty text.
    out["pluginVersion"] = reported ? nlohmann::json(*reported) : nlohmann::json();
    out["processing"] = {
        {"active", processing_active},
        {"current", processing.index},
        {"filename", processing.current ? nlohmann::json(*processing.current) : nlohmann::json()},
        {"rerunActive", processing.server_run},
        {"total", processing.total}};
    out["queue"] = batch_queue_json(state);
    out["ready"] = ready;
    out["status"] = "ok";
    out["version"] = state.options().version;
    return out;
}

Result<Response> get_heartbeat(ServerState& state, const Request& request) {
    if (state.app() == nullptr) return Response::text(503, "the server state is not ready");
    const std::map<std::string, std::string> params =
        QueryFields::parse(request.query).last_values();
    // A refused path ends the request before anything is recorded or stamped.
    if (auto path = params.find("catalog_path"); path != params.end())
        if (auto clean = read_request_path("catalog_path", path->second); !clean)
            return clean.error().response();
    const nlohmann::json answer = handle_heartbeat(state, params, HeartbeatClock::current());
    // With `replace`, invalid UTF-8 in a name is written as U+FFFD; the default handler of dump
    // would throw instead.
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

Result<Response> post_heartbeat(ServerState& state, const Request& request) {
    auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    if (!boundary || !request.body_reader)
        return Response::text(400, "expected a multipart/form-data body with a boundary");
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");
    MultipartReader reader(*request.body_reader, *boundary);
    // Parts other than the first "catalog" are skipped unread; a broken body only ends the loop.
    while (true) {
        auto part = reader.next_part();
        // A read error and the end of the form are handled alike: the loop stops, and the stamp
        // and the "ok" answer still follow.
        if (!part || !*part) break;
        if ((*part)->name != "catalog") continue;
        // The read is limited to 2 MiB. If it fails, the stored catalog name stays as it was.
        if (auto name = reader.read_all(2 * 1024 * 1024))
            app->lr_open_catalog.set(std::move(*name));
        break;
    }
    // Set with or without a "catalog" part, unlike in the GET form, where the stamp depends on the
    // catalog.
    stamp_heartbeat(*app, unix_seconds_now());
    return Response::json(200, R"({"status":"ok"})");
}

} // namespace server
