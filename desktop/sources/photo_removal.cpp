// Photo removal shared by catalog scans, source scans and the other removals.
#include "desktop/sources/photo_removal.hpp"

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
// detections go first, kept aside in a temporary table, and are put back when the photo
// delete fails, so that a failure leaves both tables as they were.
Result<Removed> remove_images_by_lr_ids(db::Connection& conn, std::span<const std::string> ids,
                                        std::optional<std::filesystem::path> data_dir) {
    if (ids.empty()) return Removed{};
    auto cleanup = [&] {
        (void)conn.exec("DROP TABLE IF EXISTS removal_ids; DROP TABLE IF EXISTS removal_dets");
    };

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
    if (auto kept = tx->exec("CREATE OR REPLACE TEMP TABLE removal_dets AS SELECT * FROM "
                             "detections WHERE image_id IN (SELECT id FROM images WHERE lr_id IN "
                             "(SELECT lr_id FROM removal_ids))");
        !kept)
        return std::unexpected(kept.error());

    const auto before = count_detections(conn);
    const auto prepared = journal::prepare_removed(conn, ids);
    auto pruned = db::prune_detections(
        conn, data_dir ? *data_dir : db::index_repair_marker().parent_path(),
        db::SqlCondition("image_id IN (SELECT id FROM images WHERE lr_id IN "
                         "(SELECT lr_id FROM removal_ids))"),
        db::SqlCondition("image_id IS NULL OR image_id NOT IN (SELECT id FROM images WHERE "
                         "lr_id IN (SELECT lr_id FROM removal_ids))"));
    if (!pruned) return std::unexpected(pruned.error());
    const auto after = count_detections(conn);
    if (auto committed = tx->commit(); !committed) {
        cleanup();
        return std::unexpected(committed.error());
    }

    auto photos = db::Transaction::begin(conn);
    Result<db::QueryResult> deleted = photos ? photos->execute("DELETE FROM images WHERE lr_id IN "
                                                               "(SELECT lr_id FROM removal_ids)")
                                             : std::unexpected(photos.error());
    Result<void> done = deleted ? photos->commit() : Result<void>{};
    if (!deleted || !done) {
        const Error error = deleted ? done.error() : deleted.error();
        if (photos) photos->rollback();
        (void)conn.exec("INSERT INTO detections SELECT * FROM removal_dets");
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
