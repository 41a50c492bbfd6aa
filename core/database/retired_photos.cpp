// Keeping retired folder photos aside and bringing them back: copies by column name, so every
// column travels and the twins only need the columns the migrations give them.
#include "core/database/retired_photos.hpp"

#include "core/database/photo_source_move.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace database {
namespace {

// Photos handled per run, which bounds the placeholders in one statement: 1,200 photos make runs
// of 500, 500 and 200.
constexpr std::size_t kRetiredRun = 500;

std::vector<db::Param> retired_params(std::span<const std::string> ids) {
    return std::vector<db::Param>(ids.begin(), ids.end());
}

// Keeps the error code, so callers can still branch on it, and puts the step before the message,
// as in "keep retired: ...".
Result<void> retired_fail(const Error& error, std::string_view step) {
    return fail(error.code, std::string(step) + ": " + error.message);
}

/// The files as rows of a VALUES list, typed so that a missing digest binds as text.
std::string returned_rows(std::span<const ReturnedFile* const> files, std::vector<db::Param>& params) {
    std::string rows;
    for (const ReturnedFile* file : files) {
        rows += rows.empty() ? "" : ", ";
        // Nine values per file, in the order of the column list of `back` in `restore_run`; a
        // column added or moved there must change here and in the parameters below as well.
        rows += "(CAST(? AS VARCHAR), CAST(? AS VARCHAR), CAST(? AS VARCHAR), CAST(? AS BIGINT), "
                "CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS VARCHAR), "
                "CAST(? AS VARCHAR))";
        // What the file does not give is bound as NULL, which the COALESCE calls in `restore_run`
        // rely on to fall back to the stored digest and mount top.
        params.insert(params.end(),
                      {file->lr_id, file->path, file->rel_dir, file->mtime, file->size, file->ino,
                       file->birth_ns ? db::Param(*file->birth_ns) : db::Param(nullptr),
                       file->digest ? db::Param(*file->digest) : db::Param(nullptr),
                       file->mount_top.empty() ? db::Param(nullptr) : db::Param(file->mount_top)});
    }
    return rows;
}

/// One run of `restore_retired` inside its transaction: a few statements for all of its files.
Result<void> restore_run(db::Transaction& tx, std::string_view catalog,
                         std::span<const ReturnedFile> files, RestoredPhotos& back) {
    // Holds every identifier asked for, including those that will not come back, because the
    // deletes at the end use the whole list.
    std::vector<db::Param> ids;
    for (const ReturnedFile& file : files) ids.emplace_back(file.lr_id);
    const std::string in = db::placeholders(ids.size());
    // Which of them are kept aside, and which of those have their identifier live again (the
    // live photo wins; its file is then a new one).
    auto kept = tx.execute("SELECT lr_id, id, catalog FROM retired_images WHERE lr_id IN (" + in +
                               ")",
                           ids);
    if (!kept) return std::unexpected(kept.error());
    auto live = tx.execute("SELECT lr_id FROM images WHERE lr_id IN (" + in + ")", ids);
    if (!live) return std::unexpected(live.error());
    std::unordered_set<std::string> live_ids;
    for (std::size_t r = 0; r < live->row_count(); ++r)
        live_ids.insert(live->get_text(r, 0).value_or(""));
    // Maps an identifier to its image id and the source that kept it aside. Photos that are live
    // again are left out here, so they are not inserted a second time, yet their copies are still
    // dropped at the end.
    std::unordered_map<std::string, std::pair<std::int64_t, std::string>> kept_ids;
    for (std::size_t r = 0; r < kept->row_count(); ++r) {
        const std::string id = kept->get_text(r, 0).value_or("");
        if (!live_ids.contains(id))
            kept_ids.emplace(id, std::pair{kept->get_int64(r, 1).value_or(0),
                                           kept->get_text(r, 2).value_or("")});
    }
    std::vector<const ReturnedFile*> coming;
    std::vector<db::Param> coming_ids;
    std::vector<db::Param> from_elsewhere;
    for (const ReturnedFile& file : files) {
        const auto found = kept_ids.find(file.lr_id);
        // Skips a file whose photo has no copy, is live again, or was already claimed: if two
        // files name the same photo, the first takes the entry and the second finds none. Without
        // this the join below would yield the photo's row twice.
        if (found == kept_ids.end()) continue;
        coming.push_back(&file);
        coming_ids.emplace_back(file.lr_id);
        // Both lists grow together, so the same index names the same photo in each. They are
        // filled before the inserts run, which is harmless because `restore_retired` hands them
        // out only after its commit.
        back.image_ids.push_back(found->second.first);
        back.lr_ids.push_back(file.lr_id);
        if (found->second.second != catalog) from_elsewhere.emplace_back(file.lr_id);
        kept_ids.erase(found); // one file per photo
    }
    // With no photo to bring back the VALUES list would be empty, so only the clean-up below runs.
    if (!coming.empty()) {
        std::vector<db::Param> params;
        const std::string rows = returned_rows(coming, params);
        // The source's `?` stands after the VALUES list, so it is bound last: two files give 18
        // values and the source is the 19th.
        params.emplace_back(catalog);
        const std::string coming_in = db::placeholders(coming_ids.size());
        // A session or trip removed while the photo was away is cleared.
        const std::string session = "CASE WHEN r.session_id IN (SELECT id FROM sessions) THEN "
                                    "r.session_id END AS session_id";
        // Takes the kept row as it was, image id included, and replaces only the file facts, the
        // source and the links. `retired_at` belongs to the copy and is left out. A CASE without
        // ELSE gives NULL, which is how a vanished session or trip is cleared. The birth time has
        // no fallback, since it goes with the new `file_ino`.
        if (auto done = tx.execute(
                "WITH back (lr_id, lr_path, rel_dir, file_mtime, file_size, file_ino, "
                "file_birth_ns, file_digest, file_mount_top) AS (VALUES " + rows + ") INSERT INTO "
                "images BY NAME SELECT r.* EXCLUDE (retired_at) REPLACE (b.lr_path AS lr_path, "
                "b.rel_dir AS rel_dir, b.file_mtime AS file_mtime, b.file_size AS file_size, "
                "b.file_ino AS file_ino, b.file_birth_ns AS file_birth_ns, "
                "COALESCE(b.file_mount_top, r.file_mount_top) AS file_mount_top, "
                "COALESCE(b.file_digest, r.file_digest) AS file_digest, ? AS catalog, " +
                    session + ", CASE WHEN r.trip_id IN (SELECT id FROM trips) THEN r.trip_id END "
                    "AS trip_id) FROM retired_images r JOIN back b ON b.lr_id = r.lr_id",
                params);
            !done)
            return std::unexpected(done.error());
        // Runs after the photo rows, which the boxes refer to by `image_id`; that id is unchanged,
        // so they attach again without mapping. The `session` text fits both statements because
        // each names its kept table `r`. A box whose id is already live is skipped instead of
        // colliding.
        if (auto done = tx.execute(
                "INSERT INTO detections BY NAME SELECT r.* REPLACE (" + session + ") FROM "
                "retired_detections r WHERE r.image_id IN (SELECT id FROM retired_images WHERE "
                "lr_id IN (" + coming_in + ")) AND NOT EXISTS (SELECT 1 FROM detections d WHERE "
                "d.id = r.id)",
                coming_ids);
            !done)
            return std::unexpected(done.error());
        // Only photos kept aside by another source need this; for the rest the source named in
        // those tables does not change.
        if (auto done = move_rows_to_source(tx, from_elsewhere, catalog); !done) return done;
        // Their thumbnails went when they left: owed until made, in this same commit.
        std::vector<db::Param> owed{catalog};
        owed.insert(owed.end(), coming_ids.begin(), coming_ids.end());
        // Reads the identifiers from `retired_images`, so it has to come before the deletes below.
        // OR REPLACE lets a photo that already has an owed row take the new source.
        if (auto done = tx.execute("INSERT OR REPLACE INTO pending_thumbnails (lr_id, catalog) "
                                   "SELECT lr_id, ? FROM retired_images WHERE lr_id IN (" +
                                       coming_in + ")",
                                   owed);
            !done)
            return std::unexpected(done.error());
    }
    // Uses the full list `in`, not `coming_in`, so that copies of photos that are live again go
    // too. Detections come first because they are found through `retired_images`; once those rows
    // are gone, the subquery would match nothing.
    if (auto done = tx.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                               "retired_images WHERE lr_id IN (" + in + "))",
                               ids);
        !done)
        return std::unexpected(done.error());
    if (auto done = tx.execute("DELETE FROM retired_images WHERE lr_id IN (" + in + ")", ids);
        !done)
        return std::unexpected(done.error());
    return {};
}

} // namespace

// Each run commits by itself, so a failure in a later run leaves the earlier runs' copies in
// place; `unkeep_retired` can drop them while their photos are still live.
Result<void> keep_retired(db::Connection& conn, std::span<const std::string> ids, std::int64_t now) {
    for (std::size_t at = 0; at < ids.size(); at += kRetiredRun) {
        // The last run is cut to what is left: with 1,200 ids, the one starting at 1,000 takes
        // 200.
        const auto run = ids.subspan(at, std::min(kRetiredRun, ids.size() - at));
        const std::string in = db::placeholders(run.size());
        const std::vector<db::Param> params = retired_params(run);
        // The time is bound first, since `? AS retired_at` stands before the IN list.
        std::vector<db::Param> stamped{now};
        stamped.insert(stamped.end(), params.begin(), params.end());
        auto tx = db::Transaction::begin(conn);
        if (!tx) return std::unexpected(tx.error());
        // Old copies go before the new ones are written, so that keeping a photo twice leaves one
        // copy, and old detections go before the photo rows that lead to them. Each entry points
        // at its parameters, which live until the end of the run; only the last statement has the
        // extra `?` for the time.
        const std::pair<std::string, const std::vector<db::Param>*> statements[] = {
            {"DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM retired_images "
             "WHERE lr_id IN (" + in + "))",
             &params},
            {"DELETE FROM retired_images WHERE lr_id IN (" + in + ")", &params},
            {"INSERT INTO retired_detections BY NAME SELECT * FROM detections WHERE image_id IN "
             "(SELECT id FROM images WHERE lr_id IN (" + in + "))",
             &params},
            {"INSERT INTO retired_images BY NAME SELECT *, ? AS retired_at FROM images WHERE "
             "lr_id IN (" + in + ")",
             &stamped},
        };
        for (const auto& [sql, bound] : statements)
            if (auto done = tx->execute(sql, *bound); !done)
                return retired_fail(done.error(), "keep retired");
        if (auto committed = tx->commit(); !committed)
            return retired_fail(committed.error(), "keep retired");
    }
    return {};
}

// A copy is dropped only if its identifier is still in `images`. For a photo whose removal went
// through, the copy is all that is left, so it stays, and the full list of ids can be passed after
// a partial failure.
void unkeep_retired(db::Connection& conn, std::span<const std::string> ids) {
    for (std::size_t at = 0; at < ids.size(); at += kRetiredRun) {
        const auto run = ids.subspan(at, std::min(kRetiredRun, ids.size() - at));
        const std::string in = db::placeholders(run.size());
        const std::vector<db::Param> params = retired_params(run);
        (void)conn.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                           "retired_images WHERE lr_id IN (" + in + ") AND lr_id IN (SELECT "
                           "lr_id FROM images WHERE lr_id IS NOT NULL))",
                           params);
        (void)conn.execute("DELETE FROM retired_images WHERE lr_id IN (" + in + ") AND lr_id IN "
                           "(SELECT lr_id FROM images WHERE lr_id IS NOT NULL)",
                           params);
    }
}

Result<std::uint64_t> purge_retired(db::Connection& conn, std::string_view catalog,
                                    std::int64_t now) {
    // Run at every scan's start: with nothing kept aside for the source, nothing else is read.
    auto any = conn.execute_kept("SELECT 1 FROM retired_images WHERE catalog = ? LIMIT 1",
                                 {catalog});
    if (!any) return std::unexpected(any.error());
    if (any->row_count() == 0) return std::uint64_t{0};
    // Both deletes share this condition, so they pick the same photos. A copy without a time
    // counts as kept since 0 and is therefore treated as expired.
    const std::string gone = "catalog = ? AND (COALESCE(retired_at, 0) <= ? OR lr_id IN (SELECT "
                             "lr_id FROM images WHERE lr_id IS NOT NULL))";
    // The limit itself is included: with `now` at 10,000,000 the cutoff is 7,408,000, so a copy
    // stamped 7,408,000 goes and one stamped 7,408,001 stays.
    const std::vector<db::Param> params{catalog, now - retired_keep_seconds};
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto done = tx->execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                                "retired_images WHERE " + gone + ")",
                                params);
        !done)
        return std::unexpected(done.error());
    auto photos = tx->execute("DELETE FROM retired_images WHERE " + gone, params);
    if (!photos) return std::unexpected(photos.error());
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    // Counts photos, not detections. A negative count is raised to 0 first, as the unsigned cast
    // would turn -1 into a huge number.
    return std::uint64_t(std::max<std::int64_t>(0, photos->rows_changed()));
}

std::vector<RetiredRow> retired_rows(db::Connection& conn, std::string_view catalog) {
    std::vector<RetiredRow> out;
    auto rows = conn.execute("SELECT lr_id, COALESCE(lr_path, ''), COALESCE(file_mtime, 0), "
                             "COALESCE(file_size, 0), COALESCE(file_ino, 0), file_birth_ns FROM "
                             "retired_images "
                             "WHERE catalog = ? AND lr_id IS NOT NULL",
                             {catalog});
    // A caller cannot tell a failed read from a source with nothing kept aside; both give an empty
    // list.
    if (!rows) return out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        RetiredRow& row = out.emplace_back();
        row.lr_id = rows->get_text(r, 0).value_or("");
        row.path = rows->get_text(r, 1).value_or("");
        row.mtime = rows->get_int64(r, 2).value_or(0);
        row.size = std::uint64_t(rows->get_int64(r, 3).value_or(0));
        row.ino = std::uint64_t(rows->get_int64(r, 4).value_or(0));
        // Stays optional, unlike the fields above, so that an unknown birth time is not mistaken
        // for time 0.
        row.birth_ns = rows->get_int64(r, 5);
    }
    return out;
}

std::vector<DigestPhoto> kept_aside_with_digest(db::Connection& conn, std::string_view digest) {
    std::vector<DigestPhoto> out;
    // Asked for every new file a scan reads: kept prepared, found through the digest's index.
    auto rows = conn.execute_kept("SELECT lr_id, catalog, lr_path, retired_at FROM retired_images "
                                  "WHERE file_digest = ?",
                                  {digest});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        const auto lr_id = rows->get_text(r, 0);
        // A row without an identifier could not be named for restoring, so it is passed over
        // before an entry is made.
        if (!lr_id) continue;
        DigestPhoto& photo = out.emplace_back();
        photo.lr_id = *lr_id;
        photo.catalog = rows->get_text(r, 1).value_or("");
        photo.path = rows->get_text(r, 2).value_or("");
        photo.digest = std::string(digest);
        // Set even when the column is NULL, then as 0, because having a value is what marks the
        // photo as kept aside and not stored.
        photo.retired_at = rows->get_int64(r, 3).value_or(0);
    }
    return out;
}

std::vector<DigestPhoto> stored_digests_elsewhere(db::Connection& conn, std::string_view catalog) {
    std::vector<DigestPhoto> out;
    // The inner join supplies the source's folder for `root` and drops photos whose source is not
    // listed in `catalogs`. `retired_at` stays unset in these results, which marks them as stored.
    auto rows = conn.execute(
        "SELECT i.lr_id, i.catalog, COALESCE(i.lr_path, ''), i.file_digest, COALESCE(c.path, ''), "
        "COALESCE(i.file_mount_top, '') FROM images i JOIN catalogs c ON c.name = i.catalog "
        "WHERE c.kind = 'folder' AND c.name <> ? AND i.file_digest IS NOT NULL AND i.lr_id IS "
        "NOT NULL",
        {catalog});
    if (!rows) return out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        DigestPhoto& photo = out.emplace_back();
        photo.lr_id = rows->get_text(r, 0).value_or("");
        photo.catalog = rows->get_text(r, 1).value_or("");
        photo.path = rows->get_text(r, 2).value_or("");
        photo.digest = rows->get_text(r, 3).value_or("");
        photo.root = rows->get_text(r, 4).value_or("");
        photo.mount_top = rows->get_text(r, 5).value_or("");
    }
    return out;
}

std::vector<DigestPhoto> stored_digests_of(db::Connection& conn, std::string_view catalog,
                                           std::span<const std::string> lr_ids) {
    std::vector<DigestPhoto> out;
    if (lr_ids.empty()) return out;
    // The identifiers as one bound JSON array, joined to the source's rows in one read: a list
    // of placeholders is a comparison per row and identifier, and as many reads as runs.
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& id : lr_ids)
        list.push_back(id);
    // With the `replace` handler, invalid UTF-8 in an identifier becomes the replacement
    // character; the default handler would throw.
    const std::string ids = list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // `unnest` turns the array into one row per identifier, and DISTINCT keeps a repeated one from
    // doubling its photo: ["a","a","b"] joins as two rows.
    auto rows = conn.execute("SELECT i.lr_id, COALESCE(i.lr_path, ''), i.file_digest, "
                             "COALESCE(i.file_mount_top, '') FROM images i JOIN (SELECT "
                             "DISTINCT unnest(from_json(?, '[\"VARCHAR\"]')) AS lr_id) held ON "
                             "held.lr_id = i.lr_id WHERE i.catalog = ? AND i.file_digest IS NOT "
                             "NULL",
                             {ids, catalog});
    if (!rows) return {};
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        DigestPhoto& photo = out.emplace_back();
        photo.lr_id = rows->get_text(r, 0).value_or("");
        // Not selected by the query, because its WHERE already fixes the source.
        photo.catalog = std::string(catalog);
        photo.path = rows->get_text(r, 1).value_or("");
        photo.digest = rows->get_text(r, 2).value_or("");
        photo.mount_top = rows->get_text(r, 3).value_or("");
    }
    return out;
}

Result<RestoredPhotos> restore_retired(db::Connection& conn, std::string_view catalog,
                                       std::span<const ReturnedFile> files) {
    RestoredPhotos back;
    if (files.empty()) return back;
    // One transaction spans all runs, unlike in `keep_retired`: if the third run fails, the first
    // two are not committed either. An identifier repeated in a later run finds its copy already
    // gone and is skipped.
    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    for (std::size_t at = 0; at < files.size(); at += kRetiredRun) {
        auto done = restore_run(*tx, catalog, files.subspan(at, std::min(kRetiredRun,
                                                                        files.size() - at)),
                                back);
        if (!done) return std::unexpected(done.error());
    }
    if (auto committed = tx->commit(); !committed) return std::unexpected(committed.error());
    return back;
}

Result<void> forget_retired_source(db::Connection& conn, std::string_view catalog) {
    // Detections go first, as their source is known only through `retired_images`. The function
    // opens no transaction of its own.
    if (auto done = conn.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                                 "retired_images WHERE catalog = ?)",
                                 {catalog});
        !done)
        return retired_fail(done.error(), "retired_detections");
    if (auto done = conn.execute("DELETE FROM retired_images WHERE catalog = ?", {catalog}); !done)
        return retired_fail(done.error(), "retired_images");
    return {};
}

Result<void> forget_retired_session(db::Connection& conn, std::int64_t session_id,
                                   const std::optional<std::string>& catalog) {
    // Without a catalog the second value is NULL, and `catalog = NULL` is true for no row, so both
    // deletes match nothing and only the updates below take effect.
    const std::vector<db::Param> own{session_id, catalog};
    if (auto done = conn.execute("DELETE FROM retired_detections WHERE image_id IN (SELECT id FROM "
                                 "retired_images WHERE session_id = ? AND catalog = ?)",
                                 own);
        !done)
        return retired_fail(done.error(), "retired_detections");
    if (auto done = conn.execute("DELETE FROM retired_images WHERE session_id = ? AND catalog = ?",
                                 own);
        !done)
        return retired_fail(done.error(), "retired_images");
    // Another source's photo kept aside keeps its work, filed nowhere, as its live rows do.
    if (auto done = conn.execute("UPDATE retired_detections SET session_id = NULL WHERE "
                                 "session_id = ?",
                                 {session_id});
        !done)
        return retired_fail(done.error(), "retired_detections");
    // Comes after the deletes, so the rows that still name the session are those kept by another
    // source or by none; clearing sooner would hide the session's own copies from the deletes.
    if (auto done = conn.execute("UPDATE retired_images SET session_id = NULL WHERE session_id = ?",
                                 {session_id});
        !done)
        return retired_fail(done.error(), "retired_images");
    return {};
}

} // namespace database
