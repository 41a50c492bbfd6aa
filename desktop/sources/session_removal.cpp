// Session removal, one statement at a time.
#include "desktop/sources/session_removal.hpp"

#include "core/applog/applog.hpp"
#include "core/database/index_repair.hpp"
#include "core/database/retired_photos.hpp"
#include "core/db/sql_condition.hpp"
#include "core/journal/journal.hpp"
#include "desktop/sources/source_exclusions_park.hpp"

#include <fmt/format.h>

#include <optional>

namespace server {
namespace {

// Removes a session's boxes, photos and finally its own row, with no transaction opened here, so
// the order of the steps matters. The photos are picked by a pair of complementary conditions, one
// for what goes and one for what stays, built once and used by the prune, the rebuild and the last
// check. Counts taken before and after each step give the totals reported. Secondary cleanups only
// log their failures, while a failed prune, rebuild or session delete ends the removal with an
// error.
std::optional<std::int64_t> session_removal_count(db::Connection& conn, std::string_view sql,
                                                  const std::vector<db::Param>& params = {}) {
    auto rows = conn.execute(sql, params);
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

/// The photos a session's removal takes: those filed in it that its own source still holds. A
/// photo filed in it that another source holds now (moved there with its work) stays.
struct SessionPhotos {
    db::SqlCondition own;          ///< over `images`
    db::SqlCondition kept;         ///< its complement, NULL-safe
    db::SqlCondition doomed_boxes; ///< over `detections`
    db::SqlCondition kept_boxes;   ///< its complement
};

SessionPhotos session_photos(std::int64_t id, const std::optional<std::string>& catalog) {
    // With no session row, or one without a catalog, no photo can be tied to the session, so
    // nothing is owned and everything is kept.
    if (!catalog)
        return {db::SqlCondition("FALSE"), db::SqlCondition("TRUE"), db::SqlCondition("FALSE"),
                db::SqlCondition("TRUE")};
    // Each condition has two placeholders in this order: the id, then the catalog.
    const std::vector<db::Param> key{id, *catalog};
    // For session 7 of catalog A, a photo filed as (7, A) goes, while (7, B) and (NULL, A) stay.
    // The IS NULL tests are needed because `NULL <> 7` is NULL, not true, and the rebuild would
    // drop such a row.
    return {db::SqlCondition("session_id = ? AND catalog = ?", key),
            db::SqlCondition("session_id IS NULL OR session_id <> ? OR catalog IS NULL OR "
                             "catalog <> ?",
                             key),
            db::SqlCondition("image_id IN (SELECT id FROM images WHERE session_id = ? AND "
                             "catalog = ?)",
                             key),
            db::SqlCondition("image_id IS NULL OR image_id NOT IN (SELECT id FROM images WHERE "
                             "session_id = ? AND catalog = ?)",
                             key)};
}

} // namespace

Result<SessionRemoved> remove_session_rows(db::Connection& conn, std::int64_t id,
                                           const std::filesystem::path& data_dir) {
    SessionRemoved out;
    std::optional<std::string> catalog;
    if (auto rows = conn.execute("SELECT catalog FROM sessions WHERE id = ?", {id});
        rows && rows->row_count() > 0)
        catalog = rows->get_text(0, 0);
    const SessionPhotos photos = session_photos(id, catalog);
    // The keys are read before any delete, since the journal and the caller's thumbnail cleanup
    // need them after the rows are gone.
    if (auto rows = conn.execute(fmt::format("SELECT lr_id FROM images WHERE {}", photos.own.sql()),
                                 photos.own.params())) {
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto key = rows->get_text(r, 0)) out.lr_ids.push_back(std::move(*key));
    }

    // A failed repair is only logged; the prune that follows decides whether the removal can go
    // on.
    if (auto repaired = db::repair_table_indexes(conn, "detections"); !repaired)
        applog::durable(fmt::format("remove session {}: réparation des index de detections "
                                    "impossible ({}) — on tente le DELETE quand même",
                                    id, repaired.error().message));

    const auto dets_before = session_removal_count(conn, "SELECT COUNT(*) FROM detections");
    // Boxes go before photos: the condition finds them through `images`, and once the photos were
    // gone it would match nothing.
    if (auto pruned = db::prune_detections(conn, data_dir, photos.doomed_boxes, photos.kept_boxes);
        !pruned)
        return std::unexpected(pruned.error());
    const auto dets_after = session_removal_count(conn, "SELECT COUNT(*) FROM detections");
    // 120 boxes before and 95 after give 25. If either count failed, the total stays 0, and the
    // comparison keeps a negative difference out of the unsigned result.
    if (dets_after && dets_before.value_or(0) > *dets_after)
        out.detections = std::uint64_t(dets_before.value_or(0) - *dets_after);

    // Prepared while the photos still exist, but recorded only after the session row is deleted,
    // so a removal that stops earlier records nothing.
    const auto prepared = journal::prepare_removed(conn, out.lr_ids);
    const auto photos_before = session_removal_count(conn, "SELECT COUNT(*) FROM images");
    // Another source's photo filed here loses the session with the rebuild: the store refuses
    // an UPDATE of the column on a photo with boxes.
    const db::ClearedColumn unfiled[] = {{"session_id", db::SqlCondition("session_id = ?", {id})}};
    // Photos outside `photos.kept` are left out of the rebuilt table, and those kept but filed
    // here lose their session id in the same pass.
    if (auto rebuilt = db::rebuild_images_keeping(conn, photos.kept, unfiled); !rebuilt)
        return std::unexpected(rebuilt.error());
    const auto photos_after = session_removal_count(conn, "SELECT COUNT(*) FROM images");
    if (photos_after && photos_before.value_or(0) > *photos_after)
        out.photos = std::uint64_t(photos_before.value_or(0) - *photos_after);

    if (auto parked = forget_session(conn, id, catalog); !parked)
        applog::durable(fmt::format("remove session {}: parked photos not cleaned ({})", id,
                                    parked.error().message));
    if (auto kept = database::forget_retired_session(conn, id, catalog); !kept)
        applog::durable(fmt::format("remove session {}: kept-aside photos not cleaned ({})", id,
                                    kept.error().message));

    // Boxes of other photos drawn while this was the identify session stay, without it.
    if (auto detached =
            conn.execute("UPDATE detections SET session_id = NULL WHERE session_id = ?", {id});
        !detached)
        return fail(detached.error().code, "delete session: " + detached.error().message);
    // The session row goes after its photos and boxes because it holds the catalog that the
    // conditions need; a removal that failed earlier can then be run again.
    if (auto deleted = conn.execute("DELETE FROM sessions WHERE id = ?", {id}); !deleted)
        return fail(deleted.error().code, "delete session: " + deleted.error().message);
    journal::record_removed(conn, prepared);

    (void)conn.exec("DELETE FROM detections WHERE image_id NOT IN (SELECT id FROM images)");
    (void)conn.exec("CHECKPOINT");
    // If the count itself fails, -1 stands in for it, so the check below reports an error and not
    // an unproven success.
    const std::int64_t left =
        session_removal_count(conn,
                              fmt::format("SELECT COUNT(*) FROM images WHERE {}", photos.own.sql()),
                              photos.own.params())
            .value_or(-1);
    if (left != 0)
        return fail(Errc::internal,
                    fmt::format("verification failed: {} image row(s) still in session {} after "
                                "delete",
                                left, id));
    return out;
}

} // namespace server
