// Catalog removal, one statement at a time under the removal gate and the writer.
#include "desktop/sources/catalog_removal.hpp"

#include "core/applog/applog.hpp"
#include "core/applog/scan_log.hpp"
#include "core/common/text.hpp"
#include "core/database/index_repair.hpp"
#include "core/database/retired_photos.hpp"
#include "core/db/sql_condition.hpp"
#include "core/journal/journal.hpp"
#include "desktop/batch/batch_control.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/lightroom/reported_facts.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/pending_keywords_rebuild.hpp"
#include "desktop/sources/removal_progress.hpp"
#include "desktop/sources/source_exclusions_park.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace server {
namespace {

using CatalogRemovalClock = std::chrono::steady_clock;

// Counts whole milliseconds, rounded down, so a step of 1.9 ms is logged as 1. The steady clock
// keeps the figure right when the system time is changed during a removal.
long long catalog_removal_ms(CatalogRemovalClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(CatalogRemovalClock::now() - since)
        .count();
}

// Gives the first column of the first row, or nullopt when the query fails or returns no row. The
// callers decide what a missing count means: 0 for a count taken before a step, the earlier count
// for one taken after it, and -1 for the final check.
std::optional<std::int64_t> catalog_removal_count(db::Connection& conn, std::string_view sql,
                                                  const std::vector<db::Param>& params = {}) {
    auto rows = conn.execute(sql, params);
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

// Clamped at zero because the result is unsigned: 120 rows then 90 gives 30, while 90 then 120
// gives 0 instead of a number close to 2^64.
std::uint64_t catalog_removal_diff(std::int64_t before, std::int64_t after) {
    return before > after ? std::uint64_t(before - after) : 0;
}

/// The database part, steps "database" to "db_checkpoint" and the journal; the caller holds
/// the gate and the writer. `ids` receives the catalog's photo keys.
Result<Removed> remove_catalog_rows(AppState& app, db::Connection& conn, std::string_view name,
                                    std::vector<std::string>& ids) {
    // `quoted` is for log lines and error texts. `text` is bound to the `?` of each statement
    // below, so the name is not spliced into the SQL here.
    const std::string quoted = common::debug_quoted(name);
    const std::string text(name);
    // The keys are read before any row is deleted, because `remove_catalog_blocking` needs them
    // for the thumbnail files once the images rows are gone. A row whose lr_id gives no text adds
    // no key.
    if (auto rows = conn.execute("SELECT lr_id FROM images WHERE catalog = ?", {text})) {
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto id = rows->get_text(r, 0)) ids.push_back(std::move(*id));
    }

    // The two conditions split the detections between them: a box either goes or stays. A change
    // to one needs the matching change in the other.
    const db::SqlCondition doomed_detections(
        "image_id IN (SELECT id FROM images WHERE catalog = ?)", {text});
    // The NULL half is needed because `NULL NOT IN (...)` is NULL as soon as the catalog has a
    // photo. A box without a photo would then match neither condition.
    const db::SqlCondition kept_detections(
        "image_id IS NULL OR image_id NOT IN (SELECT id FROM images WHERE catalog = ?)", {text});
    // `catalog <> ?` is NULL for a photo without a catalog, so the first half is what carries such
    // a photo through the rebuild.
    const db::SqlCondition kept_photos("catalog IS NULL OR catalog <> ?", {text});

    app.removal_progress.set(name, "db_rebuild", 0, 0);
    auto clock = CatalogRemovalClock::now();
    // A failed repair is logged and does not end the removal; the prune below is tried anyway, and
    // an error there is the one returned.
    if (auto repaired = db::repair_table_indexes(conn, "detections"))
        applog::scan_log(fmt::format("remove {}: {} index de detections refaits en {}ms", quoted,
                                     *repaired, catalog_removal_ms(clock)));
    else
        applog::durable(fmt::format("remove {}: réparation des index de detections impossible "
                                    "({}) — on tente le DELETE quand même",
                                    quoted, repaired.error().message));

    clock = CatalogRemovalClock::now();
    // An unreadable count here becomes 0, and an unreadable count after the prune repeats this
    // one. In both cases the difference is 0, so a failed count lowers the reported figure without
    // stopping the removal.
    const std::int64_t dets_before =
        catalog_removal_count(conn, "SELECT COUNT(*) FROM detections").value_or(0);
    // The parent of `data/thumbs` is `data`, but the parent of a bare `thumbs` is empty, which is
    // replaced by the current directory.
    std::filesystem::path data_dir = app.thumbs_dir.parent_path();
    if (data_dir.empty()) data_dir = ".";
    if (auto pruned = db::prune_detections(conn, data_dir, doomed_detections, kept_detections);
        !pruned)
        return std::unexpected(pruned.error());
    const std::int64_t dets_after =
        catalog_removal_count(conn, "SELECT COUNT(*) FROM detections").value_or(dets_before);
    Removed removed;
    removed.detections = catalog_removal_diff(dets_before, dets_after);
    applog::scan_log(fmt::format("remove {}: rebuild_detections {}ms ({}->{} rows)", quoted,
                                 catalog_removal_ms(clock), dets_before, dets_after));

    app.removal_progress.set(name, "db_rows", 0, 0);
    clock = CatalogRemovalClock::now();
    const std::int64_t photos_before =
        catalog_removal_count(conn, "SELECT COUNT(*) FROM images").value_or(0);
    // Another catalog's photo filed in one of its sessions (moved there with its work) stays
    // and loses the session, in the rebuild: the store refuses that UPDATE on a photo with boxes.
    const db::ClearedColumn unfiled[] = {
        {"session_id",
         db::SqlCondition("session_id IN (SELECT id FROM sessions WHERE catalog = ?)", {text})}};
    if (auto rebuilt = db::rebuild_images_keeping(conn, kept_photos, unfiled); !rebuilt)
        return std::unexpected(rebuilt.error());
    if (auto after = catalog_removal_count(conn, "SELECT COUNT(*) FROM images"))
        removed.photos = catalog_removal_diff(photos_before, *after);

    // Its sessions go; boxes of other photos that carry their id (drawn while one was the
    // identify session, or moved here with their photo) lose it.
    if (auto detached = conn.execute("UPDATE detections SET session_id = NULL WHERE session_id IN "
                                     "(SELECT id FROM sessions WHERE catalog = ?)",
                                     {text});
        !detached)
        return fail(detached.error().code, "delete sessions: " + detached.error().message);
    // Comes after the rebuild and the UPDATE above, since both find the session ids to clear
    // through a subquery on `sessions`. With these rows already deleted, those subqueries would
    // match nothing and the old ids would stay on the kept photos and boxes.
    if (auto deleted = conn.execute("DELETE FROM sessions WHERE catalog = ?", {text}); !deleted)
        return fail(deleted.error().code, "delete sessions: " + deleted.error().message);
    // The last deletion whose failure ends the removal. The side rows, the orphan sweep and the
    // checkpoint that follow do not stop it; after this point only the final count can still turn
    // it into an error.
    if (auto deleted = conn.execute("DELETE FROM catalogs WHERE name = ?", {text}); !deleted)
        return fail(deleted.error().code, "delete catalogs: " + deleted.error().message);
    applog::scan_log(fmt::format("remove {}: rebuild images + delete sessions/registry {}ms",
                                 quoted, catalog_removal_ms(clock)));

    // Has to run once the images rows are gone: its file_sync_pending step keeps each id it still
    // finds in `images`, so run earlier it would keep the ids of the photos being removed.
    remove_catalog_rows_reporting(conn, name);

    app.removal_progress.set(name, "db_orphans", 0, 0);
    // The sweep looks at photos, not at the catalog, so it also drops a box left behind by a photo
    // of another source. These rows are not part of `removed.detections`, which was computed after
    // the prune.
    clock = CatalogRemovalClock::now();
    (void)conn.exec("DELETE FROM detections WHERE image_id NOT IN (SELECT id FROM images)");
    applog::scan_log(
        fmt::format("remove {}: orphan sweep {}ms", quoted, catalog_removal_ms(clock)));

    app.removal_progress.set(name, "db_checkpoint", 0, 0);
    clock = CatalogRemovalClock::now();
    (void)conn.exec("CHECKPOINT");
    applog::scan_log(fmt::format("remove {}: CHECKPOINT {}ms", quoted, catalog_removal_ms(clock)));

    // Reads the outcome back from the table instead of relying on the steps above. A count that
    // cannot be read becomes -1, which differs from 0 and so fails the check too.
    const std::int64_t left =
        catalog_removal_count(conn, "SELECT COUNT(*) FROM images WHERE catalog = ?", {text})
            .value_or(-1);
    // The journal entry is written after this check, so a removal that left rows behind is not
    // recorded as a catalog removal.
    if (left != 0)
        return fail(Errc::internal,
                    fmt::format("verification failed: {} image row(s) still tagged {} after delete",
                                left, quoted));
    (void)journal::record_catalog_change(conn, name, journal::catalog_removed);
    return removed;
}

/// Drops what the server state remembers of the removed catalog.
void forget_removed_catalog(AppState& app, std::string_view name) {
    forget_reported_catalog(app, name);
    // The cache is cleared only when it names this catalog; an identify session on another catalog
    // is left as it is.
    app.identify_session.with([&](IdentifySession& cache) {
        if (cache.catalog && *cache.catalog == name) cache.catalog.reset();
    });
    // Name, path and last-seen time describe the same open catalog, so they are reset together and
    // no path outlives its name.
    const std::optional<std::string> open = app.lr_open_catalog.get();
    if (open && *open == name) {
        app.lr_open_catalog.set(std::nullopt);
        app.lr_catalog_path.set(std::nullopt);
        app.lr_last_seen.set(std::nullopt);
    }
}

} // namespace

void remove_catalog_rows_reporting(db::Connection& conn, std::string_view name) {
    const std::string quoted = common::debug_quoted(name);
    const std::string text(name);
    auto report = [&](std::string_view label, const Result<void>& done) {
        if (!done)
            applog::durable(
                fmt::format("remove {}: {} not cleaned ({})", quoted, label, done.error().message));
    };
    // Turns the result of a statement into the `Result<void>` that the helper functions already
    // give, so both kinds of step end in the same log line.
    auto run = [&](std::string_view label, std::string_view sql, std::vector<db::Param> params) {
        auto done = conn.execute(sql, params);
        report(label, done ? Result<void>{} : Result<void>(std::unexpected(done.error())));
    };
    run("analysis_skips", "DELETE FROM analysis_skips WHERE catalog = ?", {text});
    run("stem_rejects", "DELETE FROM stem_rejects WHERE catalog = ?", {text});
    run("pending_thumbnails", "DELETE FROM pending_thumbnails WHERE catalog = ?", {text});
    run("source_coverage", "DELETE FROM source_coverage WHERE catalog = ?", {text});
    run("folder_scan_summary", "DELETE FROM folder_scan_summary WHERE catalog = ?", {text});
    run("keyword_live_marks", "DELETE FROM keyword_live_marks WHERE catalog = ?", {text});
    report("parked photos", forget_source(conn, name));
    report("kept-aside photos", database::forget_retired_source(conn, name));
    // The members are found through their collection, so they go before the `lr_collections` rows;
    // in the other order the subquery would be empty and they would stay.
    run("lr_collection_members",
        "DELETE FROM lr_collection_members WHERE collection_id IN (SELECT id FROM lr_collections "
        "WHERE catalog = ?)",
        {text});
    run("lr_collections", "DELETE FROM lr_collections WHERE catalog = ?", {text});
    report("resumable batches", forget_source_batches(conn, name));
    // An id stays while a photo, parked photo or kept-aside photo of any source uses it, so this
    // runs after the two calls that forget this source's parked and kept-aside photos. The `IS NOT
    // NULL` filters matter: one NULL in a `NOT IN` list keeps the test from ever being true, and
    // nothing would be deleted.
    run("file_sync_pending",
        "DELETE FROM file_sync_pending WHERE lr_id NOT IN (SELECT lr_id FROM images WHERE lr_id "
        "IS NOT NULL) AND lr_id NOT IN (SELECT lr_id FROM parked_images WHERE lr_id IS NOT NULL) "
        "AND lr_id NOT IN (SELECT lr_id FROM retired_images WHERE lr_id IS NOT NULL)",
        {});
    // Counted first so that the backlog is rebuilt only when the catalog has entries in it.
    const auto pending = catalog_removal_count(
        conn, "SELECT COUNT(*) FROM pending_keywords WHERE catalog = ?", {text});
    if (pending && *pending > 0)
        report("pending_keywords",
               rebuild_pending_keywords_keeping(conn, PendingKeep::all_but_catalog(text)));
}

Result<Removed> remove_catalog_blocking(const ServerState& state, std::string_view name) {
    Result<AppState*> available = require_app(state);
    if (!available) return fail(Errc::internal, available.error().message);
    AppState* app = *available;
    // Published before the wait below, so the progress route can already name the target while a
    // running job comes to its end.
    app->removal_progress.set(name, "database", 0, 0);
    std::vector<std::string> ids;
    Result<Removed> removed = Removed{};
    {
        // The source's waiting jobs go and its running one ends as a cancel ends it; its rows go
        // once that job is over (its workers stop between photos), and no job of it starts
        // meanwhile. No lock is held while waiting: the job takes the gate and the writer to end.
        const SourceJobs::Removal removing = app->work.source_jobs.mark_removed(name);
        withdraw_source_work(*app, name);
        app->work.source_jobs.wait_until_idle(name);
        // The gate is taken before the writer. At the end of the block the locals are destroyed in
        // reverse order: writer, gate, then `removing`, so the removal mark outlasts both locks.
        // The thumbnail files are deleted after that, with neither lock held.
        std::unique_lock gate(app->removal_gate);
        auto writer = app->db.writer.lock();
        removed = remove_catalog_rows(*app, *writer, name, ids);
    }
    // On failure the remembered state and the thumbnail files are left alone, because photos that
    // use them may still be in the library.
    if (!removed) {
        app->removal_progress.finish();
        return removed;
    }
    forget_removed_catalog(*app, name);
    delete_thumbs_reporting(app->removal_progress, app->thumbs_dir, name, ids);
    app->removal_progress.finish();
    std::fprintf(stderr, "[wrenlo] removed catalog %s: %llu images, %llu detections\n",
                 applog::escape_control(common::debug_quoted(name)).c_str(),
                 static_cast<unsigned long long>(removed->photos),
                 static_cast<unsigned long long>(removed->detections));
    return removed;
}

} // namespace server
