// Start-up backfills and background passes.
#include "desktop/server/backfills.hpp"

#include "core/applog/applog.hpp"
#include "core/country_names/country_names.hpp"
#include "core/db/quiet_checkpoint.hpp"
#include "desktop/geography/geo_city_backfill.hpp"
#include "desktop/geography/geo_context.hpp"
#include "desktop/geography/geo_prior_pass.hpp"
#include "desktop/geography/geo_repairs.hpp"
#include "desktop/geography/null_island_places.hpp"
#include "desktop/geography/trips_apply.hpp"
#include "desktop/lightroom/lr_backfills.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/models/analysis_backfills.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/stats/iucn_backfill.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <thread>

namespace server {

// Runs the work that a start leaves to the background. spawn_startup_backfills starts one thread
// for the log checkpoint and another that finishes the repairs before it starts the passes. A pass
// with a mark runs at each launch until it succeeds once. Looping passes are split in two: a step
// function does a bounded piece of work and returns the wait, and a thread sleeps that long and
// calls it again. The steps run their work through guarded and keep their progress in variables
// owned by the looping thread, apart from these three atomics, which other threads can read.
std::atomic<std::uint64_t> GEO_CITY_TODO{0};
std::atomic<std::uint64_t> GEO_CITY_DONE{0};
std::atomic<std::uint64_t> GEO_CITY_GEN{0};

namespace {

/// Whether the mark reads exactly "1"; nothing when the settings cannot be read.
std::optional<bool> mark_backfill_done(const ServerState& state, std::string_view mark) {
    // A missing hook and a failed read both give nothing, which callers treat as "do not run":
    // without a readable mark they can't tell whether the work was already done. A mark that was
    // never written reads as "0", so the work runs.
    const auto& get = state.hooks().get_setting;
    if (!get) return std::nullopt;
    auto value = get(mark, "0");
    if (!value) return std::nullopt;
    return *value == "1";
}

void write_mark(const ServerState& state, std::string_view mark) {
    // The result is dropped on purpose: if the write fails, the mark stays unset and the pass runs
    // again at the next launch, so marked work has to tolerate being repeated.
    if (const auto& set = state.hooks().set_setting) (void)set(mark, "1");
}

// Turns an exception into a failed Result. The callers run on detached threads, where an escaping
// exception would end the process. `work` must itself return a Result, since both catch branches
// return a failure through the same type; an empty std::function also ends up here as a failure.
template <class F> auto guarded(const F& work) -> decltype(work()) {
    try {
        return work();
    } catch (const std::exception& e) {
        return fail(Errc::internal, e.what());
    } catch (...) {
        return fail(Errc::internal, "backfill aborted");
    }
}

} // namespace

bool run_marked_backfill(const ServerState& state, std::string_view mark,
                         const std::function<Result<BackfillCounts>()>& work,
                         std::string_view line_format) {
    auto done = mark_backfill_done(state, mark);
    // Covers two cases: the mark could not be read, or it already reads "1".
    if (!done || *done) return false;
    auto counts = guarded(work);
    // The mark records success only, so a failed pass runs again at the next launch.
    if (!counts) {
        applog::durable_only(
            fmt::format("start-up: {} not completed: {}", mark, counts.error().message));
        // True means that the work was run, not that it succeeded.
        return true;
    }
    write_mark(state, mark);
    // The format string is known only at run time, so the compiler does not check it: it must suit
    // two integers, photos first. A pass that found nothing to do still has its mark written, but
    // prints nothing.
    if (counts->photos > 0)
        stderr_line(fmt::format(fmt::runtime(line_format), counts->photos, counts->detections));
    return true;
}

bool run_validated_taxonomy_backfill_task(const ServerState& state,
                                          const std::function<Result<std::uint64_t>()>& work) {
    constexpr std::string_view mark = "validated_taxonomy_backfilled_v2";
    auto done = mark_backfill_done(state, mark);
    if (!done || *done) return false;
    auto count = guarded(work);
    // The mark stays unwritten, so the next launch tries again.
    if (!count) return true;
    write_mark(state, mark);
    if (*count > 0)
        applog::durable(fmt::format(
            "[taxonomie-validee] rattrapage: {} detection(s) regroupee(s) sur l'espece corrigee",
            *count));
    return true;
}

bool run_iucn_backfill_task(const ServerState& state) {
    return run_marked_backfill(
        state, "iucn_backfilled", [&] { return run_iucn_backfill(state); },
        "[wrenlo] backfilled IUCN rarity for {} images ({} detections)");
}

std::size_t run_confidence_rescale_task(
    const std::function<Result<RescaleSlice>(std::int64_t cursor, std::size_t limit)>& slice,
    std::chrono::milliseconds pause) {
    // Starting at the lowest possible value leaves no id below the cursor. The cursor is not
    // stored, so each launch walks from the beginning.
    std::int64_t cursor = std::numeric_limits<std::int64_t>::min();
    std::size_t slices = 0;
    for (;;) {
        auto result = guarded([&] { return slice(cursor, 2000); });
        ++slices;
        // The failing or final slice is counted too: two slices with more to come and a third
        // without return 3. The loop relies on `next` moving forward, because a slice that reports
        // more with an unchanged cursor would be repeated without end.
        if (!result || !result->more) return slices;
        cursor = result->next;
        std::this_thread::sleep_for(pause);
    }
}

std::chrono::milliseconds place_naming_step(const PlaceNamingWork& work, std::uint64_t& total) {
    auto count_of = [](const auto& call) -> std::uint64_t {
        auto value = guarded(call);
        // A failure looks the same as "nothing done", so a failed label batch closes the current
        // run just as an empty one does.
        return value ? *value : 0;
    };
    std::uint64_t labelled = count_of([&] { return work.label_batch(2000); });
    if (labelled > 0) {
        // Set once per run, on its first batch. `remaining` is asked after that batch was
        // labelled, so the batch is added back: 2000 labelled and 500 left give a goal of 2500,
        // with 2000 done. The next batch of 500 brings done to 2500, and the empty batch after it
        // resets both.
        if (total == 0) GEO_CITY_TODO = count_of(work.remaining) + labelled;
        total += labelled;
        GEO_CITY_DONE = total;
        return std::chrono::milliseconds(50);
    }
    // Reached only when no photo was labelled, so the catalog reads wait until the naming has
    // caught up and then recur about every 10 seconds.
    std::uint64_t places = count_of(work.lr_place_backfill);
    std::uint64_t dates = count_of(work.lr_date_backfill);
    // Raised for catalog changes even when no naming run is open; a step that also closes a run
    // raises it a second time below.
    if (places > 0 || dates > 0) ++GEO_CITY_GEN;
    if (total > 0) {
        applog::durable(
            fmt::format("[lieux] {} photo(s) nommee(s) d'apres la ville la plus proche", total));
        total = 0;
        ++GEO_CITY_GEN;
        GEO_CITY_TODO = 0;
        GEO_CITY_DONE = 0;
    }
    return std::chrono::seconds(10);
}

std::chrono::milliseconds geo_prior_step(const GeoPriorWork& work, GeoPriorPass& pass) {
    // Read before the placement, so a photo added meanwhile raises the highest id again and is
    // picked up by the next step.
    auto highest = guarded(work.max_photo_id);
    std::int64_t id = highest ? *highest : 0;
    // On the first step nothing is remembered and all photos are placed. Later, with 500
    // remembered and 520 now the highest, only ids above 500 are placed and 520 is remembered.
    if (!pass.last_seen_id || *pass.last_seen_id != id) {
        auto placed = guarded([&] { return work.apply_trips(pass.last_seen_id); });
        // A failed placement is tried again from the same point at the next step.
        if (placed) pass.last_seen_id = id;
    }
    auto tick = guarded([&] { return work.prior_tick(400); });
    // `pass.total` is kept, so the closing log line still includes what was evaluated before the
    // failure.
    if (!tick) return std::chrono::seconds(60);
    if (*tick > 0) {
        pass.total += *tick;
        return std::chrono::milliseconds(50);
    }
    if (pass.total > 0) {
        applog::durable(fmt::format(
            "[prior-geo] {} detection(s) evaluee(s) d'apres le lieu de prise de vue", pass.total));
        pass.total = 0;
    }
    return std::chrono::seconds(20);
}

std::uint64_t file_sync_step(const std::function<Result<std::uint64_t>()>& run_backlog) {
    auto synced = guarded(run_backlog);
    std::uint64_t count = synced ? *synced : 0;
    // Idle passes stay out of the log.
    if (count > 0) applog::durable(fmt::format("[file-sync] {} photo(s) rattrapée(s)", count));
    return count;
}

std::chrono::milliseconds geo_context_step(
    const std::function<Result<ContextSlice>(std::size_t limit, std::int64_t cursor)>& tick,
    std::int64_t& cursor) {
    // On failure the cursor is untouched, so the same slice is tried again after 30 seconds.
    auto slice = guarded([&] { return tick(100, cursor); });
    if (!slice) return std::chrono::seconds(30);
    cursor = slice->next;
    return slice->more ? std::chrono::milliseconds(100) : std::chrono::milliseconds(30'000);
}

namespace {

// Each thread holds its own copy of `state`. The inner lambdas may capture by reference because
// they are used only while that thread's function is still running.
void spawn_marked_backfills(const ServerState& state) {
    // Each pass's work lives in its own subsystem.
    std::thread([state] {
        run_marked_backfill(
            state, "aesthetics_backfilled",
            [&]() -> Result<BackfillCounts> { return run_aesthetics_backfill(state); },
            "[wrenlo] backfilled aesthetics for {} images ({} detections)");
    }).detach();
    std::thread([state] { run_iucn_backfill_task(state); }).detach();
    std::thread([state] {
        run_validated_taxonomy_backfill_task(state, [&]() -> Result<std::uint64_t> {
            auto count = run_validated_taxonomy_backfill(state);
            // An absent count must become a failure here; returned as 0 it would get the mark
            // written and the pass would not be tried again.
            if (!count) return fail(Errc::unavailable, "no taxonomy open or the write failed");
            return *count;
        });
    }).detach();
    std::thread([state] {
        run_confidence_rescale_task(
            [&](std::int64_t cursor, std::size_t limit) -> Result<RescaleSlice> {
                auto last = rescale_stored_confidences_slice(state, cursor, limit);
                if (!last) return std::unexpected(last.error());
                // The outer layer tells failure from success, the inner one whether a next cursor
                // exists. No cursor means that the walk is finished.
                if (!*last) return RescaleSlice{};
                return RescaleSlice{true, **last};
            },
            std::chrono::milliseconds(50));
    }).detach();
    std::thread([state] {
        PlaceNamingWork work;
        work.label_batch = [&](std::size_t limit) -> Result<std::uint64_t> {
            return run_geo_city_backfill(state, limit);
        };
        work.remaining = [&]() -> Result<std::uint64_t> { return geo_city_remaining(state); };
        work.lr_place_backfill = [&]() -> Result<std::uint64_t> {
            return run_lr_place_backfill(state);
        };
        work.lr_date_backfill = [&]() -> Result<std::uint64_t> {
            return run_lr_date_backfill(state);
        };
        std::uint64_t total = 0;
        for (;;)
            std::this_thread::sleep_for(place_naming_step(work, total));
    }).detach();
    spawn_file_sync_backlog_task(state);
    std::thread([state] {
        GeoPriorWork work;
        work.max_photo_id = [&]() -> Result<std::int64_t> {
            AppState* app = state.app();
            if (app == nullptr) return 0;
            // The reader is held for this one query and released on return, not during the
            // placement or the sleep.
            db::ReadGuard reader = app->db.read_pool.lock();
            // max(id) is NULL on an empty table, hence the COALESCE to 0.
            auto rows = reader->query("SELECT COALESCE(max(id), 0) FROM images");
            if (!rows || rows->row_count() == 0) return 0;
            return rows->get_int64(0, 0).value_or(0);
        };
        work.apply_trips = [&](std::optional<std::int64_t> after) -> Result<std::uint64_t> {
            if (!after) return apply_trips(state, ::trips::ApplyAll{});
            return apply_trips(state, ::trips::ApplyNewerThan{*after});
        };
        work.prior_tick = [&](std::size_t limit) -> Result<std::uint64_t> {
            const GeoPriorRun run = geo_prior_tick(state, limit);
            // Reported as a failure so that the step waits 60 seconds, rather than taking 0
            // updates for an idle pass.
            if (!run.ran) return fail(Errc::unavailable, "geographic prior pass refused");
            return run.updated;
        };
        GeoPriorPass pass;
        for (;;)
            std::this_thread::sleep_for(geo_prior_step(work, pass));
    }).detach();
    std::thread([state] {
        auto tick = [&](std::size_t limit, std::int64_t cursor) -> Result<ContextSlice> {
            const ContextTick done =
                context_backfill_tick(state, limit, cursor);
            // `cursor` is this call's own copy; geo_context_step stores the returned value in the
            // thread's variable.
            return ContextSlice{done.worked, cursor};
        };
        std::int64_t cursor = 0;
        for (;;)
            std::this_thread::sleep_for(geo_context_step(tick, cursor));
    }).detach();
}

} // namespace

void run_startup_repairs(const ServerState& state) {
    AppState* app = state.app();
    if (app == nullptr) return;
    constexpr std::string_view pass = "startupRepairs";
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto since = [](Clock::time_point from) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
    };
    // Each step under its own writer hold, so that requests can write between them.
    auto step = [&](const auto& work) {
        const auto from = Clock::now();
        work();
        // Advances even when the work had nothing to do or returned early, so the pass still
        // reaches its total.
        app->passes.advance(pass, 1);
        return since(from);
    };
    // The total must match the number of `step` calls below.
    app->passes.begin(pass, 4);
    const auto names = step([&] {
        auto guard = app->db.writer.lock();
        if (const std::size_t n = country_names::normalize_all(guard.conn()); n > 0)
            applog::durable(
                fmt::format("[pays] {} photo(s) rattachée(s) au nom canonique de leur pays", n));
    });
    // The country steps need the country index; without it they wait for a start that has one.
    const auto geography = step([&] {
        auto guard = app->db.writer.lock();
        // Leaves only this step; the thumbnail and species steps still run.
        if (!app->geo_index) return;
        // Photos at (0, 0) have no fix: the places they were given for it go.
        if (auto cleared = clear_null_island_places(guard.conn(), *app->geo_index); !cleared)
            applog::durable(fmt::format("[wrenlo] geo repair (0, 0) failed, retried next start: {}",
                                        cleared.error().message));
        run_geo_startup_repairs(guard.conn(), *app->geo_index);
    });
    const auto thumbnails = step([&] {
        auto guard = app->db.writer.lock();
        backfill_thumb_versions(guard.conn(), app->thumbs_dir);
    });
    // No writer hold is taken around this call, unlike the three steps above.
    const auto species = step([&] { state.sync_species_current(); });
    app->passes.end(pass);
    stderr_line(fmt::format("[wrenlo] start-up repairs finished in {} ms (country names {} ms, "
                            "geography {} ms, thumbnail versions {} ms, species names {} ms)",
                            since(started), names, geography, thumbnails, species));
}

void spawn_startup_backfills(const ServerState& state) {
    const DatabaseHooks& hooks = state.hooks();
    // Without both hooks no marks can be kept, so nothing is started, not even the checkpoint
    // thread.
    if (!hooks.get_setting || !hooks.set_setting) {
        applog::durable_only("start-up: backfills skipped — no database yet");
        return;
    }
    // Every two seconds a look for a quiet moment to fold the log into the database file.
    std::thread([state] {
        // Kept across rounds, since the check receives the same object each time.
        db::QuietCheckpoint look;
        bool reported = false; // one line for a run of failures, not one every two seconds
        for (;;) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            AppState* app = state.app();
            // The sleep stands at the top of the loop, so this does not spin.
            if (app == nullptr) continue;
            auto done = db::checkpoint_when_quiet(app->db.writer, look);
            if (!done && !reported)
                applog::durable_only("[wrenlo] checkpoint at a quiet moment failed: " +
                                     done.error().message);
            // A failure sets the flag, a completed checkpoint clears it, and a round that did no
            // checkpoint leaves it alone. Failure, no checkpoint, failure logs one line; failure,
            // checkpoint, failure logs two.
            reported = !done ? true : (*done ? false : reported);
        }
    }).detach();
    // The repairs come first: the passes below read the countries and names they correct.
    std::thread([state] {
        run_startup_repairs(state);
        spawn_marked_backfills(state);
    }).detach();
}

} // namespace server
