// Photo removal shared by catalog scans, source scans and the other removals.
#include "desktop/sources/photo_removal.hpp"

#include "core/database/parked_detections.hpp"
#include "core/database/index_repair.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"

#include <algorithm>

namespace server {
namespace {

constexpr std::size_t kRemovalIdsPerInsert = 500;

std::optional<std::int64_t> count_detections(db::Connection& conn) {
    auto rows = conn.query("SELECT COUNT(*) FROM detections");
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

} // namespace

// DuckDB refuses to delete a photo in the transaction that deleted the detections referring
// to it (its foreign-key check still sees them), so the removal runs as two transactions: the
// detections go first, parked in a real table, and the photo delete forgets them in its own
// transaction. A failed photo delete puts them back at once; a crash between the two leaves them
// parked, and the next open of the database puts them back.
Result<Removed> remove_images_by_lr_ids(db::Connection& conn, std::span<const std::string> ids,
                                        std::optional<std::filesystem::path> data_dir) {
    if (ids.empty()) return Removed{};
    auto cleanup = [&] { (void)conn.exec("DROP TABLE IF EXISTS removal_ids"); };
    const db::SqlCondition removed_photos(
        "image_id IN (SELECT id FROM images WHERE lr_id IN (SELECT lr_id FROM removal_ids))");

    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    if (auto made = tx->exec("CREATE OR REPLACE TEMP TABLE removal_ids (lr_id TEXT)"); !made)
        return std::unexpected(made.error());
    for (std::size_t at = 0; at < ids.size(); at += kRemovalIdsPerInsert) {
        const auto n = std::min(kRemovalIdsPerInsert, ids.size() - at);
        std::string sql = "INSERT INTO removal_ids VALUES (?)";
        for (std::size_t i = 1; i < n; ++i)
            sql += ",(?)";
        std::vector<db::Param> params(ids.begin() + std::ptrdiff_t(at),
                                      ids.begin() + std::ptrdiff_t(at + n));
        if (auto put = tx->execute(sql, params); !put) return std::unexpected(put.error());
    }
    if (auto parked = database::park_detections(conn, removed_photos); !parked)
        return std::unexpected(parked.error());

    const auto before = count_detections(conn);
    const auto prepared = journal::prepare_removed(conn, ids);
    auto pruned = db::prune_detections(
        conn, data_dir ? *data_dir : db::index_repair_marker().parent_path(), removed_photos,
        db::SqlCondition("image_id IS NULL OR image_id NOT IN (SELECT id FROM images WHERE "
                         "lr_id IN (SELECT lr_id FROM removal_ids))"));
    if (!pruned) return std::unexpected(pruned.error());
    const auto after = count_detections(conn);
    if (auto committed = tx->commit(); !committed) {
        cleanup();
        return std::unexpected(committed.error());
    }

    if (between_removal_steps_for_tests) between_removal_steps_for_tests();

    auto photos = db::Transaction::begin(conn);
    Result<void> forgotten = photos ? database::forget_parked_detections(conn, removed_photos)
                                    : std::unexpected(photos.error());
    Result<db::QueryResult> deleted =
        forgotten ? photos->execute("DELETE FROM images WHERE lr_id IN "
                                    "(SELECT lr_id FROM removal_ids)")
                  : std::unexpected(forgotten.error());
    Result<void> done = deleted ? photos->commit() : Result<void>{};
    if (!deleted || !done) {
        const Error error = deleted ? done.error() : deleted.error();
        if (photos) photos->rollback();
        if (auto back = db::Transaction::begin(conn)) {
            if (database::unpark_detections(conn, removed_photos)) (void)back->commit();
        }
        cleanup();
        return fail(error.code, "delete images: " + error.message);
    }
    cleanup();

    journal::record_removed(conn, prepared);
    (void)conn.exec("CHECKPOINT");
    Removed out;
    out.photos = std::uint64_t(std::max<std::int64_t>(0, deleted->rows_changed()));
    if (before && after && *before > *after) out.detections = std::uint64_t(*before - *after);
    return out;
}

} // namespace server
