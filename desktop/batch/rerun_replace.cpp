// Replacing the replaceable boxes of a photo analysed again.
#include "desktop/batch/rerun_replace.hpp"

#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/detections/preserved_boxes.hpp"

#include <optional>
#include <string>

namespace server {

Result<void> rerun_replace_detections(db::Connection& conn, std::int64_t image_id,
                                      std::span<const inference::Detection> fresh) {
    // A photo without a readable session still gets its boxes, with no session.
    std::optional<std::int64_t> session_id;
    if (auto row = conn.execute("SELECT session_id FROM images WHERE id = ?", {image_id});
        row && row->row_count() > 0)
        session_id = row->get_int64(0, 0);

    // Read before BEGIN, in the caller's writer hold: nothing can change the kept boxes in
    // between, and a failed read leaves no transaction to unwind.
    auto kept = fresh_boxes_not_over_preserved(conn, image_id, fresh);
    if (!kept) return std::unexpected(std::move(kept.error()));

    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    static const std::string delete_sql =
        "DELETE FROM detections WHERE image_id = ? AND " + std::string(UNPRESERVED_SQL);
    if (auto deleted = tx->execute(delete_sql, {image_id}); !deleted)
        return std::unexpected(std::move(deleted.error()));

    for (const inference::Detection& box : *kept) {
        auto inserted = tx->execute(
            "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h, "
            "animal_class, state, candidates, focus_label, rtdetr_confidence) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', 'unknown', ?)",
            {image_id, session_id, static_cast<double>(box.x1), static_cast<double>(box.y1),
             static_cast<double>(box.x2 - box.x1), static_cast<double>(box.y2 - box.y1),
             box.class_name, static_cast<double>(box.confidence)});
        // DuckDB has aborted the transaction: nothing of it can be kept.
        if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    if (auto stamped = tx->execute("UPDATE images SET analyzed_at = now() WHERE id = ?", {image_id});
        !stamped)
        return std::unexpected(std::move(stamped.error()));
    if (auto committed = tx->commit(); !committed) return committed;

    // Readers woken by the journal must find the new boxes: record after the commit.
    journal::record_change_for_image(conn, image_id, journal::detections_changed);
    return {};
}

} // namespace server
