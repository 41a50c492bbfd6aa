// The bounded diagnostics collection and GET /debug/diagnostics.
#include "desktop/diagnostics/diagnostics_snapshot.hpp"

#include "core/applog/applog.hpp"
#include "core/gpu_adapters/gpu_adapters.hpp"
#include "core/inference/detector.hpp"
#include "core/platform/path_text.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/diagnostics/recent_panics.hpp"
#include "desktop/diagnostics/system_identity.hpp"
#include "desktop/diagnostics/webview_crashes.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/lightroom/lr_crash_reports.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/update_channel.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace server {

namespace {

using DiagClock = std::chrono::steady_clock;

/// One catalog row of the database step.
struct CatalogRow {
    std::string name;
    std::string kind;
    std::int64_t images = 0;
};

// What the database step hands over. An empty catalog list can mean that there are none or that
// the catalog query failed; the pending count is made either way.
struct DatabaseFacts {
    std::vector<CatalogRow> catalogs;
    std::uint64_t pending = 0;
};

/// A result handed from a step's thread to the collection. The thread keeps its own reference,
/// so a result that comes after the collection gave up lands here and is dropped with it.
template <class T> struct StepChannel {
    // Guards `value` and `done`; the step's thread writes both in one locked section.
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    // Kept apart from `value` so that a failed step, done but without a value, wakes the waiter at
    // once instead of holding it until the deadline.
    bool done = false;

    /// The value when it came before `deadline`; nothing when late or the step failed.
    std::optional<T> wait_until(DiagClock::time_point deadline) {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a step that has already ended is collected
        // even when the deadline has passed. The result of the wait is not needed, because `done`
        // is read again under the same lock.
        ready.wait_until(lock, deadline, [&] { return done; });
        if (!done) return std::nullopt;
        // Moves the result out, so a channel is meant to be waited on once.
        return std::move(value);
    }
};

/// Runs `work` on a detached thread of its own; the channel is closed empty when it throws or
/// the thread cannot start.
template <class T, class Work>
std::shared_ptr<StepChannel<T>> start_step(const char* name, Work work,
                                           std::function<void()> ended) {
    auto channel = std::make_shared<StepChannel<T>>();
    // The body owns the channel, the work and the callback, because the thread may outlive the
    // caller. `name` is kept as a bare pointer and must stay valid as long; the callers pass
    // string literals.
    auto body = [channel, work = std::move(work), name, ended = std::move(ended)]() mutable {
        std::optional<T> value;
        try {
            // An exception that left a detached thread would end the whole process. Caught here,
            // it leaves `value` empty, which the waiter sees as a failed step.
            value = work();
        } catch (...) {
            applog::durable(fmt::format("[diagnostics] the {} step failed", name));
        }
        {
            std::lock_guard lock(channel->mutex);
            channel->value = std::move(value);
            channel->done = true;
            channel->ready.notify_all();
        }
        // Called after the channel's lock is released, also for a step that failed or came too
        // late. It is not called when the thread could not start.
        if (ended) ended();
    };
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        // Closes the channel by hand, since no thread will; otherwise the collection would wait
        // out the full limit for a step that does not exist.
        std::lock_guard lock(channel->mutex);
        channel->done = true;
    }
    return channel;
}

DatabaseFacts read_database_facts(AppState& app, float threshold) {
    // Held shared through both reads below.
    std::shared_lock gate(app.read_semaphore);
    DatabaseFacts facts;
    {
        // The guard lives in this inner block so that the first connection is given back before
        // the second is asked for; the step does not hold two at once.
        db::ReadGuard conn = app.db.read_pool.lock();
        auto rows = conn->execute("SELECT c.name, COALESCE(c.kind, 'lightroom'), "
                                  "(SELECT COUNT(*) FROM images i WHERE i.catalog = c.name) "
                                  "FROM catalogs c ORDER BY c.name");
        // A failed query is passed over, leaving the list empty, and the pending count still runs.
        if (rows) {
            for (std::size_t r = 0; r < rows->row_count(); ++r) {
                auto name = rows->get_text(r, 0);
                auto kind = rows->get_text(r, 1);
                auto images = rows->get_int64(r, 2);
                // Leaves out a row when one of its columns cannot be read, rather than failing the
                // step.
                if (!name || !kind || !images) continue;
                facts.catalogs.push_back({std::move(*name), std::move(*kind), *images});
            }
        }
    }
    db::ReadGuard conn = app.db.read_pool.lock();
    facts.pending = count_unclassified_images(*conn, threshold);
    return facts;
}

/// The summaries as compact JSON texts.
std::vector<std::string> summary_texts(const std::vector<nlohmann::json>& summaries) {
    std::vector<std::string> out;
    for (const auto& summary : summaries)
        out.push_back(summary.dump());
    return out;
}

// Age in seconds, held at 0 when `then` is negative or not before `now`, so that a clock set back
// cannot wrap the unsigned subtraction. Now 100 and then 70 gives 30; now 70 and then 100 gives 0.
std::uint64_t seconds_since(std::uint64_t now, std::int64_t then) {
    return then >= 0 && static_cast<std::uint64_t>(then) < now
               ? now - static_cast<std::uint64_t>(then)
               : 0;
}

// Absent text becomes JSON null, which stays distinct from an empty string.
nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

/// The list of JSON texts as an array (a text that no longer parses is skipped).
nlohmann::json summaries_json(const std::vector<std::string>& texts) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& text : texts) {
        // Parsing with exceptions switched off returns a discarded value for bad text, so one
        // broken summary does not cost the others.
        auto value = nlohmann::json::parse(text, nullptr, false);
        if (!value.is_discarded()) out.push_back(std::move(value));
    }
    return out;
}

/// `uname -m`; "unknown" when it cannot be had.
std::string machine_arch() {
    utsname uts{};
    return ::uname(&uts) == 0 ? std::string(uts.machine) : std::string("unknown");
}

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t clamp32(std::uint64_t value) {
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

// Lists the tasks that have sat longest in their current stage, since those are the ones likely to
// be stuck. Stage ages of 5, 90 and 40 come out as 90, 40, 5.
nlohmann::json ingest_inflight_json(const std::map<std::uint64_t, IngestInflight>& tasks,
                                    std::uint64_t now) {
    constexpr std::size_t MAX_INFLIGHT = 24;
    std::vector<nlohmann::json> entries;
    for (const auto& [task, entry] : tasks) {
        entries.push_back({{"lrId", entry.lr_id},
                           {"stage", std::string(entry.stage)},
                           {"stageAgeSecs", seconds_since(now, std::int64_t(entry.stage_since))},
                           {"taskAgeSecs", seconds_since(now, std::int64_t(entry.started))}});
    }
    // Stable, so tasks of equal age keep the map's ascending task number. Sorting must come before
    // the cut below, or the oldest entries could be the ones dropped.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a["stageAgeSecs"].template get<std::uint64_t>() >
               b["stageAgeSecs"].template get<std::uint64_t>();
    });
    if (entries.size() > MAX_INFLIGHT) entries.resize(MAX_INFLIGHT);
    // No tasks give an empty array, not null, so the caller can read null as a busy tracker.
    return nlohmann::json(std::move(entries));
}

} // namespace

// Accepts plain decimal digits with at most one leading "+": "+8" gives 8 and "0" gives 0, while
// "", "8 ", "-1" and "++8" give the fallback of 16.
std::uint64_t ingest_permits_cap(const std::optional<std::string>& value) {
    constexpr std::uint64_t FALLBACK = 16;
    if (!value) return FALLBACK;
    std::string_view digits = *value;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return FALLBACK;
    // The digits are known to be good here, so what can still fail is the range; a number too
    // large for 64 bits also gives the fallback.
    std::uint64_t parsed = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), parsed);
    return ec == std::errc() && end == digits.data() + digits.size() ? parsed : FALLBACK;
}

// Runs on the system step's thread unless the limits supply another function. It succeeds or fails
// as a whole: if one of the calls throws, the collection gets none of these facts.
SystemFacts read_system_facts() {
    SystemFacts facts;
    facts.lr_crash_reports = summary_texts(recent_lr_crash_summaries());
    facts.wrenlo_crash_reports = summary_texts(recent_wrenlo_crash_summaries());
    facts.recent_panics = recent_panic_lines();
    facts.os_version = os_version();
    facts.gpu_names = windows_gpu_names();
    return facts;
}

namespace {

/// The names of the parts a busy lock or a slow step left out, in the order they were met.
using PartialParts = std::vector<std::string>;

/// The Lightroom link as the state shows it (heartbeat, catalog, plug-in version).
nlohmann::json lightroom_link_json(AppState& app, std::uint64_t now, PartialParts& partial) {
    nlohmann::json lightroom;
    std::optional<std::int64_t> heartbeat;
    // `try_with` gives nothing when the lock is busy, so a lock held elsewhere cannot stall the
    // report; the missing part is named in `partial` instead.
    if (auto seen = app.lr_last_seen.try_with([](const auto& v) { return v; }))
        heartbeat = *seen;
    else
        partial.emplace_back("lightroom.heartbeat");
    // Two cases end as null in the report: a value that was not set and a lock that was busy. The
    // name added to `partial` marks the second.
    const auto text_of = [&](rt::Locked<std::optional<std::string>>& slot, const char* name) {
        auto value = slot.try_with([](const auto& v) { return v; });
        if (!value) partial.emplace_back(name);
        return value.value_or(std::nullopt);
    };
    const auto catalog = text_of(app.lr_open_catalog, "lightroom.catalog");
    const auto catalog_path = text_of(app.lr_catalog_path, "lightroom.catalogPath");
    const auto reported = text_of(app.lr_reported_plugin_version, "lightroom.pluginVersion");
    const auto bundled = text_of(app.lr_plugin_version, "lightroom.bundledPluginVersion");
    const std::optional<std::uint64_t> heartbeat_age =
        heartbeat ? std::optional(seconds_since(now, *heartbeat)) : std::nullopt;
    // A heartbeat 29 seconds old still counts as connected, one of 30 does not, and a missing one
    // does not either.
    const bool connected = heartbeat_age && *heartbeat_age < 30;
    lightroom["connected"] = connected;
    lightroom["heartbeatAgeSecs"] = heartbeat_age ? nlohmann::json(*heartbeat_age) : nullptr;
    lightroom["catalog"] = optional_text(catalog);
    lightroom["catalogPath"] = optional_text(catalog_path);
    lightroom["pluginVersion"] = optional_text(reported);
    // Needs a known bundled version and a live connection, so an old report from a closed
    // Lightroom raises no warning. A connected plug-in that reported no version counts as
    // outdated.
    lightroom["pluginOutdated"] = bundled && connected && (!reported || *reported != *bundled);
    return lightroom;
}

/// The analysis progress; null when its lock is busy.
nlohmann::json processing_json(AppState& app, std::uint64_t now, PartialParts& partial) {
    nlohmann::json processing =
        app.processing_progress
            .try_with([&](const ProcessingProgress& p) {
                // A stamp of 0 means that no progress was recorded: "active" is then false and
                // "lastAtAgoSecs" null, instead of an age counted from 1970. With a stamp, work
                // that has not moved for 30 seconds is no longer active.
                const bool stamped = p.at != 0;
                const auto age = seconds_since(now, std::int64_t(p.at));
                return nlohmann::json{
                    {"active", p.total > 0 && stamped && age < 30},
                    {"current", p.index},
                    {"total", p.total},
                    {"filename", optional_text(p.current)},
                    {"rerunActive", p.server_run},
                    {"lastAtAgoSecs", stamped ? nlohmann::json(age) : nlohmann::json()}};
            })
            .value_or(nlohmann::json());
    // The callback returns an object, so null can mean only a busy lock.
    if (processing.is_null()) partial.emplace_back("processing");
    return processing;
}

/// The batch; null when its lock is busy.
nlohmann::json batch_json(AppState& app, PartialParts& partial) {
    // Set when the batch itself could be read but its chain could not; the batch is then still
    // sent and just the chain is named as missing.
    bool chain_busy = false;
    if (auto tried = try_batch_json(app.work, chain_busy)) {
        if (chain_busy) partial.emplace_back("batch.chain");
        return std::move(*tried);
    }
    partial.emplace_back("batch");
    return nlohmann::json();
}

/// The Lightroom crash recovery counters; null when none was seen or the lock is busy.
nlohmann::json crash_recovery_json(AppState& app, PartialParts& partial) {
    auto counters = app.lr_recovery_counters.try_with([](const auto& c) { return c; });
    if (!counters) {
        partial.emplace_back("lightroom.crashRecovery");
        return nullptr;
    }
    // Null without an entry in `partial`: the counters were read and no crash was seen, unlike the
    // busy case above.
    if (counters->crashes_detected == 0) return nlohmann::json();
    return nlohmann::json{{"detected", clamp32(counters->crashes_detected)},
                          {"resumed", clamp32(counters->reconnected_after_crash)},
                          {"gaveUp", clamp32(counters->failed)},
                          {"recycled", 0},
                          {"lastDetectedAt", counters->last_crash_at
                                                 ? nlohmann::json(*counters->last_crash_at)
                                                 : nlohmann::json()}};
}

/// Which models are loaded and what was loaded, each slot tried on its own.
nlohmann::json models_json(AppState& app, PartialParts& partial) {
    nlohmann::json models;
    // Three answers for a slot: true when filled, false when empty, null when busy. Only the last
    // is added to `partial`.
    const auto slot_filled = [&](auto& slot, const char* key, const char* name) {
        auto filled = slot.try_with([](const auto& p) { return p != nullptr; });
        models[key] = filled ? nlohmann::json(*filled) : nlohmann::json();
        if (!filled) partial.emplace_back(name);
    };
    slot_filled(app.detector, "modelReady", "models.modelReady");
    slot_filled(app.encoder, "bioclipReady", "models.bioclipReady");
    const auto record = [&](rt::Locked<std::optional<LoadedModel>>& slot, const char* key,
                            const char* name) {
        // The outer optional tells whether the lock was free, the inner one whether a model is
        // recorded; the JSON needs both.
        auto copy = slot.try_with([](const auto& m) { return m; });
        if (!copy) partial.emplace_back(name);
        models[key] = copy && *copy ? nlohmann::json(to_json(**copy)) : nlohmann::json();
    };
    record(app.detector_model, "detector", "models.detector");
    record(app.encoder_model, "speciesId", "models.speciesId");
    return models;
}

/// The settings support asks about, each tried on its own.
nlohmann::json settings_json(AppState& app, PartialParts& partial) {
    nlohmann::json settings;
    // Takes the settings lock anew for each key, so a short busy moment costs one setting and not
    // the whole block. The values may therefore come from slightly different moments.
    const auto setting = [&](const char* key, auto read) {
        auto value = app.settings.try_with(
            [&](const ServerSettings& s) { return nlohmann::json(read(s)); });
        settings[key] = value.value_or(nlohmann::json());
        if (!value) partial.push_back(std::string("settings.") + key);
    };
    setting("rtdetrMinConfidence", [](const auto& s) { return double(s.rtdetr_min_confidence); });
    setting("bioclipMinConfidence", [](const auto& s) { return double(s.bioclip_min_confidence); });
    setting("thumbnailSize", [](const auto& s) { return s.thumbnail_size; });
    setting("autoWriteKeywords", [](const auto& s) { return s.auto_write_keywords; });
    setting("bioclipEnabled", [](const auto& s) { return s.bioclip_enabled; });
    setting("coremlEnabled", [](const auto& s) { return s.coreml_enabled; });
    setting("diagDump", [](const auto& s) { return s.diag_dump; });
    return settings;
}

/// The sources the database step found; null without it.
nlohmann::json sources_json(const std::optional<DatabaseFacts>& database) {
    // Null says that the step was late or failed, while a step that found no catalogs gives an
    // object with empty lists and zero counts.
    if (!database) return nlohmann::json();
    nlohmann::json empty_ones = nlohmann::json::array();
    nlohmann::json list = nlohmann::json::array();
    std::uint64_t with_images = 0;
    for (const CatalogRow& row : database->catalogs) {
        // A catalog without images goes into both lists. With A holding 3 images and B none,
        // "list" has A and B, "emptyOnes" has B, "total" is 2 and "withImages" is 1.
        if (row.images > 0)
            ++with_images;
        else
            empty_ones.push_back({{"kind", row.kind}, {"name", row.name}});
        list.push_back({{"images", row.images}, {"kind", row.kind}, {"name", row.name}});
    }
    return {{"emptyOnes", std::move(empty_ones)},
            {"list", std::move(list)},
            {"total", database->catalogs.size()},
            {"withImages", with_images}};
}

/// The detector's load error, execution provider and runtime: read last, each under a short
/// ordinary lock.
void add_detector_state(AppState& app, nlohmann::json& models) {
    // Nothing here is entered in `partial`, so a null load error or provider means that none is
    // recorded.
    const auto load_error = app.detector_load_error.get();
    const auto ep_record = app.detector_ep_record.get();
    models["gpuAccelDegraded"] = app.gpu_accel_degraded.load();
    models["detectorLoadError"] =
        load_error ? nlohmann::json(to_json(*load_error)) : nlohmann::json();
    models["detectorEp"] = ep_record ? nlohmann::json(to_json(*ep_record)) : nlohmann::json();
    models["detectorRuntime"] = nlohmann::json(to_json(inference::detector_runtime_stats()));
}

/// The report's "app" block: build, platform, sources and crash summaries.
nlohmann::json app_json(const ServerState& state, nlohmann::json sources,
                        const std::optional<SystemFacts>& system) {
    // Without the system step the single facts are null and the lists are empty; "files" in
    // `partial` then tells an unread list from one with no entries.
    return {
        {"version", state.options().version},
        {"channel", update_channel()},
        {"sources", std::move(sources)},
        {"os", "linux"},
        {"arch", machine_arch()},
        {"osVersion", system ? optional_text(system->os_version) : nlohmann::json()},
        {"gpuNames",
         system && system->gpu_names ? nlohmann::json(*system->gpu_names) : nlohmann::json()},
        {"crashReports",
         system ? summaries_json(system->wrenlo_crash_reports) : nlohmann::json::array()},
        {"recentPanics", system ? nlohmann::json(system->recent_panics) : nlohmann::json::array()},
        {"webviewCrashes", webview_crash_stats()}};
}

/// The parts read from the state while the slow steps run.
struct StateParts {
    nlohmann::json lightroom;
    nlohmann::json processing;
    nlohmann::json batch;
    // Null here, as for `processing` and `batch`, stands for a busy lock.
    nlohmann::json inflight;
    nlohmann::json models;
    nlohmann::json settings;
};

// Runs on the collecting thread while the two steps work. The order of the reads is also the order
// of the names in `partial`.
StateParts read_state_parts(AppState& app, std::uint64_t now, PartialParts& partial) {
    StateParts parts;
    parts.lightroom = lightroom_link_json(app, now, partial);
    parts.processing = processing_json(app, now, partial);
    parts.batch = batch_json(app, partial);
    parts.inflight =
        app.ingest_tracker
            .try_with([&](const auto& tasks) { return ingest_inflight_json(tasks, now); })
            .value_or(nlohmann::json());
    if (parts.inflight.is_null()) partial.emplace_back("ingestInflight");
    // Must follow the assignment of `parts.lightroom` above, which would overwrite it.
    parts.lightroom["crashRecovery"] = crash_recovery_json(app, partial);
    parts.models = models_json(app, partial);
    parts.settings = settings_json(app, partial);
    return parts;
}

} // namespace

DiagnosticsResult collect_diagnostics_bounded(const ServerState& state,
                                              const DiagnosticsLimits& limits) {
    AppState* app = state.app();
    // An empty report with nothing named as missing; the route below turns this case away before
    // calling.
    if (app == nullptr) return {"{}", {}};
    const auto start = DiagClock::now();
    // The latest moment that a wait for either step may reach, counted from the start of the
    // collection.
    const auto overall = start + limits.overall;
    PartialParts partial;
    const std::uint64_t now = unix_seconds_now();

    // The detector threshold for the pending count.
    auto threshold =
        app->settings.try_with([](const ServerSettings& s) { return s.rtdetr_min_confidence; });
    // The pending count then uses 0.5, so this entry also warns that the count may not match the
    // user's setting.
    if (!threshold) partial.emplace_back("settings.rtdetrMinConfidence");

    // Both slow steps start now and run while the state is read. They hold the state alive
    // through their own copy, so an abandoned step may end after the caller is gone.
    const auto db_started = DiagClock::now();
    auto db_step = start_step<DatabaseFacts>(
        "database",
        [state, floor = threshold.value_or(0.5f)] {
            return read_database_facts(*state.app(), floor);
        },
        limits.step_ended);
    auto system_step = start_step<SystemFacts>(
        "system", limits.system_step ? limits.system_step : std::function(read_system_facts),
        limits.step_ended);
    StateParts parts = read_state_parts(*app, now, partial);

    // The database step: the earlier of its own bound and the overall one.
    const auto until = [&](const char* name) {
        // The step limit counts from the moment the wait begins, not from the step's start. With
        // an overall limit of 5 s and a step limit of 3 s, a database wait that uses its full 3 s
        // leaves the system step until 5 s, not 6.
        const auto deadline = std::min(overall, DiagClock::now() + limits.step);
        if (limits.waits_until)
            limits.waits_until(
                name, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - start));
        return deadline;
    };
    // The waits follow one another but the steps run side by side, so the system step has been
    // working during this one.
    auto database = db_step->wait_until(until("database"));
    // Measures until the collection stopped waiting, which includes reading the state, so it can
    // exceed the time the queries took.
    const auto db_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(DiagClock::now() - db_started)
            .count();
    // Also true when the step threw or its thread could not start, as these too come back without
    // a value.
    const bool db_timed_out = !database;
    if (db_timed_out) partial.emplace_back("database");
    auto system = system_step->wait_until(until("system"));
    if (!system) partial.emplace_back("files");

    std::string line = fmt::format("[diagnostics] db reads {} ms", db_ms);
    if (db_timed_out) line += " \u2014 TIMED OUT, sent without them";
    if (!partial.empty())
        line += " \u00b7 partial (busy or slow): " + fmt::format("{}", fmt::join(partial, ", "));
    applog::durable(line);

    // Added late because the summaries come from the system step; it has to happen before
    // `parts.lightroom` is moved into the report.
    parts.lightroom["crashReports"] =
        system ? summaries_json(system->lr_crash_reports) : nlohmann::json::array();
    add_detector_state(*app, parts.models);

    nlohmann::json report;
    report["app"] = app_json(state, sources_json(database), system);
    report["batch"] = std::move(parts.batch);
    report["bioclipClassifyTimeouts"] = CLASSIFY_TIMEOUTS.load();
    report["bioclipHangBreakerOpen"] = CLASSIFY_BREAKER_OPEN.load();
    report["bioclipPending"] = database ? nlohmann::json(database->pending) : nlohmann::json();
    report["bioclipPermitsFree"] = app->species_permits.available();
    report["coremlPolicy"] = "not macOS \u2014 ONNX/ORT on CPU";
    report["dbTimedOut"] = db_timed_out;
    report["identifyInflight"] = app->identify_inflight.load();
    report["ingestInflight"] = std::move(parts.inflight);
    // An unset variable and one that is not a number both lead to the fallback cap.
    const char* cap = std::getenv("WRENLO_INGEST_INFLIGHT");
    report["ingestPermitsCap"] =
        ingest_permits_cap(cap ? std::optional<std::string>(cap) : std::nullopt);
    report["ingestPermitsFree"] = app->ingest_permits.available();
    report["lightroom"] = std::move(parts.lightroom);
    report["models"] = std::move(parts.models);
    // Copied, not moved, because the return statement still hands the list to the caller.
    report["partial"] = partial;
    report["persistPermitsFree"] = app->persist_permits.available();
    report["processing"] = std::move(parts.processing);
    report["settings"] = std::move(parts.settings);
    report["thumbnailsDir"] = platform::display_text(app->thumbs_dir);
    // Names and paths may hold bytes that are not UTF-8, on which a strict dump would throw and
    // lose the report; this handler writes U+FFFD in their place.
    return {report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            std::move(partial)};
}

Result<Response> get_debug_diagnostics(ServerState& state, const Request&) {
    // Answers 503 so that a client does not take the empty object for a real report.
    if (state.app() == nullptr) return Response::text(503, "the server state is not ready");
    return Response::json(200, collect_diagnostics_bounded(state).snapshot);
}

} // namespace server
