// Replacing the replaceable boxes of a photo analysed again.
#include "desktop/batch/rerun_replace.hpp"

#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/detections/preserved_boxes.hpp"

#include <memory>
#include <optional>
#include <string>

namespace server {

Result<RerunReplacement> rerun_replacement_read(db::Connection& conn, std::int64_t image_id,
                                                std::span<const inference::Detection> fresh) {
    RerunReplacement replacement;
    // A photo without a readable session still gets its boxes, with no session.
    if (auto row = conn.execute_kept("SELECT session_id FROM images WHERE id = ?", {image_id});
        row && row->row_count() > 0)
        replacement.session_id = row->get_int64(0, 0);
    auto kept = fresh_boxes_not_over_preserved(conn, image_id, fresh);
    if (!kept) return std::unexpected(std::move(kept.error()));
    replacement.kept.assign(kept->begin(), kept->end());
    return replacement;
}

Result<void> rerun_replacement_write(db::Connection& conn, std::int64_t image_id,
                                     const RerunReplacement& replacement) {
    static const std::string delete_sql =
        "DELETE FROM detections WHERE image_id = ? AND " + std::string(UNPRESERVED_SQL);
    if (auto deleted = conn.execute_kept(delete_sql, {image_id}); !deleted)
        return std::unexpected(std::move(deleted.error()));
    for (const inference::Detection& box : replacement.kept) {
        auto inserted = conn.execute_kept(
            "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h, "
            "animal_class, state, candidates, focus_label, rtdetr_confidence) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', 'unknown', ?)",
            {image_id, replacement.session_id, static_cast<double>(box.x1),
             static_cast<double>(box.y1), static_cast<double>(box.x2 - box.x1),
             static_cast<double>(box.y2 - box.y1), box.class_name,
             static_cast<double>(box.confidence)});
        // DuckDB has aborted the transaction: nothing of it can be kept.
        if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    if (auto stamped = conn.execute_kept("UPDATE images SET analyzed_at = now() WHERE id = ?", {image_id});
        !stamped)
        return std::unexpected(std::move(stamped.error()));
    return {};
}

db::GroupedWrite rerun_replace_write(const std::string& lr_id, std::span<const inference::Detection> boxes,
                                     float floor, RerunReplaced& out) {
    auto replacement = std::make_shared<RerunReplacement>();
    db::GroupedWrite write;
    write.check = [lr_id, boxes, replacement, &out](db::Connection& conn) -> Result<void> {
        if (auto row = conn.execute_kept("SELECT id FROM images WHERE lr_id = ?", {lr_id}); row && row->row_count() > 0)
            out.image_id = row->get_int64(0, 0);
        if (!out.image_id) return {};
        auto read = rerun_replacement_read(conn, *out.image_id, boxes);
        if (!read) {
            out.error = read.error();
            return std::unexpected(std::move(read.error()));
        }
        *replacement = std::move(*read);
        return {};
    };
    write.write = [replacement, &out](db::Connection& conn) -> Result<void> {
        if (!out.image_id) return {};
        auto written = rerun_replacement_write(conn, *out.image_id, *replacement);
        if (!written) out.error = written.error();
        return written;
    };
    write.after_commit = [lr_id, fresh = !boxes.empty(), floor, &out](db::Connection& conn) {
        if (!out.image_id) return;
        out.replaced = true;
        out.error.reset();
        // Readers woken by the journal must find the new boxes: recorded after the commit.
        journal::record_change(conn, lr_id, journal::detections_changed);
        if (fresh) out.rows = rerun_rows_to_classify(conn, *out.image_id, floor);
    };
    return write;
}

Result<void> rerun_replace_detections(db::Connection& conn, std::int64_t image_id,
                                      std::span<const inference::Detection> fresh) {
    // Read before BEGIN, in the caller's writer hold: nothing can change the kept boxes in
    // between, and a failed read leaves no transaction to unwind.
    auto replacement = rerun_replacement_read(conn, image_id, fresh);
    if (!replacement) return std::unexpected(std::move(replacement.error()));

    auto tx = db::Transaction::begin(conn);
    if (!tx) return std::unexpected(std::move(tx.error()));
    if (auto written = rerun_replacement_write(conn, image_id, *replacement); !written)
        return written;
    if (auto committed = tx->commit(); !committed) return committed;

    // Readers woken by the journal must find the new boxes: record after the commit.
    journal::record_change_for_image(conn, image_id, journal::detections_changed);
    return {};
}

} // namespace server
