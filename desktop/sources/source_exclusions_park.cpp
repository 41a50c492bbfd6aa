// Parking and restoring the photos of excluded folders.
#include "desktop/sources/source_exclusions_park.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "core/source_scan/walk.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/sources/source_exclusions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>

namespace server {
namespace {

// Keeps photos of excluded folders out of the live tables by moving them, with their detections,
// into parked twins and back. set_excluded only edits the list; reconcile compares live and parked
// photos with it and moves what is on the wrong side, in runs of at most 500 ids. Detections hang
// on image ids, so deletes take them before the image rows that lead to them. Nothing here takes a
// lock: the exclusion route calls in with removal_gate and the writer held.
constexpr std::size_t kParkRun = 500;

/// (lr_id, rel_dir) rows of a query bound to the catalog; a failing read gives none.
std::vector<std::pair<std::string, std::string>> park_rows(db::Connection& conn,
                                                           std::string_view sql,
                                                           std::string_view catalog) {
    std::vector<std::pair<std::string, std::string>> rows;
    auto read = conn.execute(sql, {catalog});
    if (!read) return rows;
    for (std::size_t r = 0; r < read->row_count(); ++r) {
        auto id = read->get_text(r, 0);
        auto dir = read->get_text(r, 1);
        // A row with a NULL in either column is skipped; the callers' queries turn a NULL folder
        // into "" so that such photos are still seen.
        if (id && dir) rows.emplace_back(std::move(*id), std::move(*dir));
    }
    return rows;
}

std::vector<db::Param> park_params(std::span<const std::string> ids) {
    return std::vector<db::Param>(ids.begin(), ids.end());
}

/// `a` followed by `b`.
std::vector<db::Param> park_join(std::vector<db::Param> a, const std::vector<db::Param>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

/// Copies one run of live photos into the parked tables (stale copies replaced) in one
/// transaction.
Result<void> park_copy(db::Connection& conn, std::span<const std::string> run) {
    // One placeholder per id. Each statement below uses the list exactly once, so the same ids
    // bind all four.
    const std::string in = db::placeholders(run.size());
    const std::vector<db::Param> ids = park_params(run);
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // Order matters: stale parked detections are found through parked_images, so deleting those
    // images first would strand them. Both deletes come before the inserts so that no photo is
    // parked twice. BY NAME pairs columns by name, so the two tables may order them differently.
    const std::string statements[] = {
        "DELETE FROM parked_detections WHERE image_id IN (SELECT id FROM parked_images WHERE "
        "lr_id IN (" + in + "))",
        "DELETE FROM parked_images WHERE lr_id IN (" + in + ")",
        "INSERT INTO parked_detections BY NAME SELECT * FROM detections WHERE image_id IN "
        "(SELECT id FROM images WHERE lr_id IN (" + in + "))",
        "INSERT INTO parked_images BY NAME SELECT * FROM images WHERE lr_id IN (" + in + ")",
    };
    // The first failure returns before the commit below is reached.
    for (const std::string& sql : statements)
        if (auto done = tx->execute(sql, ids); !done) return std::unexpected(done.error());
    return tx->commit();
}

/// After a failed removal: puts back what the removal took away and drops the parked copies
/// of photos that are still live. Its own failures are ignored.
void park_compensate(db::Connection& conn, std::span<const std::string> run) {
    // Boxes go back first, only for photos still in images and only those whose id is missing
    // there. Then parked copies of live photos are dropped, detections before images. A photo
    // already gone from images keeps its parked copy, since that is the one left. If the removal
    // took photo A entirely but only the boxes of B, then B gets its boxes back and loses its
    // parked copy, while A stays parked.
    const std::string in = db::placeholders(run.size());
    const std::vector<db::Param> ids = park_params(run);
    (void)conn.execute("INSERT INTO detections BY NAME SELECT * FROM parked_detections WHERE "
                       "image_id IN (SELECT id FROM images WHERE lr_id IN (" + in + ")) AND id "
                       "NOT IN (SELECT id FROM detections)",
                       ids);
    (void)conn.execute("DELETE FROM parked_detections WHERE image_id IN (SELECT id FROM "
                       "parked_images WHERE lr_id IN (" + in + ") AND lr_id IN (SELECT lr_id "
                       "FROM images))",
                       ids);
    (void)conn.execute("DELETE FROM parked_images WHERE lr_id IN (" + in + ") AND lr_id IN "
                       "(SELECT lr_id FROM images)",
                       ids);
}

/// Brings one run of parked photos back; gives the image ids that came back.
Result<std::vector<std::int64_t>> restore_run(db::Connection& conn, std::string_view catalog,
                                              std::span<const std::string> run) {
    const std::string in = db::placeholders(run.size());
    const std::vector<db::Param> ids = park_params(run);
    // S: the parked photos of this run (catalog, then the ids, bound in that order).
    const std::string parked_ids =
        "SELECT id FROM parked_images WHERE catalog = ? AND lr_id IN (" + in + ")";
    // For a run of x and y this is catalog, x, y, matching the order of the placeholders in
    // parked_ids.
    const std::vector<db::Param> s_params = park_join({std::string(catalog)}, ids);

    std::vector<std::int64_t> back;
    // Must be read before the insert: afterwards these photos are live and the same query would
    // find none of them.
    if (auto read = conn.execute(parked_ids + " AND lr_id NOT IN (SELECT lr_id FROM images "
                                              "WHERE lr_id IS NOT NULL)",
                                 s_params)) {
        for (std::size_t r = 0; r < read->row_count(); ++r)
            if (auto id = read->get_int64(r, 0)) back.push_back(*id);
    }
    // A session removed while the photo was parked becomes NULL.
    const std::string session =
        "* REPLACE (CASE WHEN session_id IN (SELECT id FROM sessions) THEN session_id END AS "
        "session_id)";
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    auto step = [&](const std::string& sql, const std::vector<db::Param>& params) {
        return tx->execute(sql, params);
    };
    // A photo that is live again is left as it is, and its parked copy is dropped below. The NULL
    // filter in the subquery is needed because NOT IN against a set holding NULL is never true, so
    // nothing would be restored.
    if (auto done = step("INSERT INTO images BY NAME SELECT " + session + " FROM parked_images "
                         "WHERE catalog = ? AND lr_id IN (" + in + ") AND lr_id NOT IN (SELECT "
                         "lr_id FROM images WHERE lr_id IS NOT NULL)",
                         s_params);
        !done)
        return std::unexpected(done.error());
    // The run is bound twice, with x and y as x, y, catalog, x, y. An image id must be both live
    // and parked: if a photo was parked as image 4 and has since been imported again as image 9,
    // its old boxes match no live image and are not attached.
    if (auto done = step("INSERT INTO detections BY NAME SELECT " + session + " FROM "
                         "parked_detections WHERE image_id IN (SELECT id FROM images WHERE lr_id "
                         "IN (" + in + ")) AND image_id IN (" + parked_ids + ") AND id NOT IN "
                         "(SELECT id FROM detections)",
                         park_join(ids, s_params));
        !done)
        return std::unexpected(done.error());
    // Goes before the delete of parked_images, because parked_ids reads that table.
    if (auto done = step("DELETE FROM parked_detections WHERE image_id IN (" + parked_ids + ")",
                         s_params);
        !done)
        return std::unexpected(done.error());
    if (auto done = step("DELETE FROM parked_images WHERE catalog = ? AND lr_id IN (" + in + ")",
                         s_params);
        !done)
        return std::unexpected(done.error());
    // The ids are handed back only once the commit has succeeded, so the caller never journals a
    // run that was not stored.
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return back;
}

} // namespace

// Tells whether the list changed; no photo is moved until reconcile runs. Asking for the state
// that already holds is a success that gives false.
Result<bool> set_excluded(db::Connection& conn, std::string_view catalog, std::string_view rel_dir,
                          bool excluded) {
    const std::vector<std::string> listed = excluded_dirs(conn, catalog);
    const bool present = std::find(listed.begin(), listed.end(), rel_dir) != listed.end();
    if (excluded) {
        // Keeps a repeated request from adding a second row for the same folder.
        if (present) return false;
        if (auto done = conn.execute(
                "INSERT INTO source_exclusions (catalog, rel_dir) VALUES (?, ?)", {catalog, rel_dir});
            !done)
            return fail(Errc::database, "insert exclusion: " + done.error().message);
        return true;
    }
    if (!present) return false;
    // Removes every row for the folder, so duplicates, which excluded_dirs shows as one, go
    // together.
    if (auto done = conn.execute("DELETE FROM source_exclusions WHERE catalog = ? AND rel_dir = ?",
                                 {catalog, rel_dir});
        !done)
        return fail(Errc::database, "delete exclusion: " + done.error().message);
    return true;
}

// Works from the tables as they stand, not from the last change, so it can be called again at any
// time. After a failure the runs already moved stay moved, and the next call finds only the rest.
Result<Reconciled> reconcile(db::Connection& conn, std::string_view catalog) {
    const std::vector<std::string> excl = excluded_dirs(conn, catalog);
    std::vector<std::string> to_park;
    // Without exclusions there is nothing to park, so the live photos are not read at all.
    if (!excl.empty()) {
        for (auto& [id, dir] : park_rows(conn,
                                         "SELECT lr_id, COALESCE(rel_dir, '') FROM images WHERE "
                                         "catalog = ? AND lr_id IS NOT NULL",
                                         catalog))
            if (source_scan::is_excluded_dir(dir, excl)) to_park.push_back(std::move(id));
    }
    // Chosen before anything is moved, so photos parked by this call are not considered for
    // restoring.
    std::vector<std::string> to_restore;
    for (auto& [id, dir] : park_rows(conn,
                                     "SELECT lr_id, COALESCE(rel_dir, '') FROM parked_images "
                                     "WHERE catalog = ? AND lr_id IS NOT NULL",
                                     catalog))
        if (!source_scan::is_excluded_dir(dir, excl)) to_restore.push_back(std::move(id));

    Reconciled out;
    if (!to_park.empty()) {
        // park_copy selects every column of the live tables, and an insert BY NAME fails if the
        // parked table lacks one of them. A column new to images must therefore exist on the
        // parked side first.
        if (auto synced = database_migrations::sync_parked_columns(conn); !synced)
            return fail(Errc::database, "parking columns: " + synced.error().message);
        const std::span<const std::string> all(to_park);
        // With 1,200 ids the runs are 500, 500 and 200; min keeps the last one inside the span.
        for (std::size_t at = 0; at < all.size(); at += kParkRun) {
            const auto run = all.subspan(at, std::min(kParkRun, all.size() - at));
            // Copy first, remove second: if the copy fails, the live photos have not been touched.
            if (auto copied = park_copy(conn, run); !copied)
                return fail(Errc::database, "park copy: " + copied.error().message);
            auto removed = remove_images_by_lr_ids(conn, run);
            // The copy is already committed at this point, so a failed removal cannot be undone by
            // its transaction; park_compensate repairs the run instead.
            if (!removed) {
                park_compensate(conn, run);
                return fail(Errc::database, "park remove: " + removed.error().message);
            }
            // Adds what was really removed, which can differ from the size of the run.
            out.parked += removed->photos;
        }
    }
    if (!to_restore.empty()) {
        std::vector<std::int64_t> restored;
        const std::span<const std::string> all(to_restore);
        // Each run commits on its own, so a failure in the second leaves the first restored.
        for (std::size_t at = 0; at < all.size(); at += kParkRun) {
            auto back = restore_run(conn, catalog, all.subspan(at, std::min(kParkRun, all.size() - at)));
            if (!back) return fail(Errc::database, "restore: " + back.error().message);
            restored.insert(restored.end(), back->begin(), back->end());
        }
        // Holds only photos that came back; those that were live all along get no journal entry
        // and are not counted as restored.
        if (!restored.empty())
            journal::record_changes_for_images(conn, restored, journal::analysis_done);
        (void)conn.exec("CHECKPOINT");
        out.restored = restored.size();
    }
    // A call that moved nothing writes no log line, so a settled source stays quiet.
    if (out.parked != 0 || out.restored != 0)
        scan_log(fmt::format("source exclusions {}: {} photo(s) set aside, {} restored",
                             common::debug_quoted(catalog), out.parked, out.restored));
    return out;
}

// Gives one entry per requested folder in the order asked, with zero where nothing is parked or
// the query failed. The parked folders are read once and then counted in memory for each entry.
std::vector<std::pair<std::string, std::uint64_t>>
parked_counts(db::Connection& conn, std::string_view catalog, const std::vector<std::string>& dirs) {
    std::vector<std::string> parked;
    if (auto rows = conn.execute("SELECT COALESCE(rel_dir, '') FROM parked_images WHERE catalog = ?",
                                 {catalog})) {
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto dir = rows->get_text(r, 0)) parked.push_back(std::move(*dir));
    }
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    for (const std::string& dir : dirs) {
        // Each folder is tested as a list of its own, so a photo covered by two nested folders
        // counts for both, and the sum can exceed the number of parked photos.
        const std::vector<std::string> one{dir};
        const auto n = std::count_if(parked.begin(), parked.end(), [&](const std::string& at) {
            return source_scan::is_excluded_dir(at, one);
        });
        counts.emplace_back(dir, std::uint64_t(n));
    }
    return counts;
}

// Drops the source's parked photos and its exclusion list; live photos are not touched. No
// transaction is opened here, so unless the caller has one, steps done before a failure stay done.
Result<void> forget_source(db::Connection& conn, std::string_view catalog) {
    // Found through parked_images, so this has to run before those rows go.
    if (auto done = conn.execute("DELETE FROM parked_detections WHERE image_id IN (SELECT id FROM "
                                 "parked_images WHERE catalog = ?)",
                                 {catalog});
        !done)
        return fail(Errc::database, "parked_detections: " + done.error().message);
    if (auto done = conn.execute("DELETE FROM parked_images WHERE catalog = ?", {catalog}); !done)
        return fail(Errc::database, "parked_images: " + done.error().message);
    // Last, so the list is still there if dropping the parked photos failed.
    if (auto done = conn.execute("DELETE FROM source_exclusions WHERE catalog = ?", {catalog}); !done)
        return fail(Errc::database, "source_exclusions: " + done.error().message);
    return {};
}

// Splits the parked photos of a session by source: those of the given catalog are deleted, the
// others only lose the session id. For session 7 of catalog A, A's parked photos go, while a photo
// of B parked with session 7 stays with a NULL session.
Result<void> forget_session(db::Connection& conn, std::int64_t session_id,
                            const std::optional<std::string>& catalog) {
    // A missing catalog is compared as NULL, which equals nothing in SQL: both deletes then match
    // no row, and every parked photo of the session is kept without its session id.
    const std::vector<db::Param> own{session_id, catalog};
    if (auto done = conn.execute("DELETE FROM parked_detections WHERE image_id IN (SELECT id FROM "
                                 "parked_images WHERE session_id = ? AND catalog = ?)",
                                 own);
        !done)
        return fail(Errc::database, "parked_detections: " + done.error().message);
    // Both deletes must precede the updates below, which clear the session id they select by.
    if (auto done = conn.execute("DELETE FROM parked_images WHERE session_id = ? AND catalog = ?",
                                 own);
        !done)
        return fail(Errc::database, "parked_images: " + done.error().message);
    // Another source's photo parked there keeps its work, filed nowhere, as its live rows do.
    if (auto done = conn.execute("UPDATE parked_detections SET session_id = NULL WHERE "
                                 "session_id = ?",
                                 {session_id});
        !done)
        return fail(Errc::database, "parked_detections: " + done.error().message);
    if (auto done = conn.execute("UPDATE parked_images SET session_id = NULL WHERE session_id = ?",
                                 {session_id});
        !done)
        return fail(Errc::database, "parked_images: " + done.error().message);
    return {};
}

} // namespace server
