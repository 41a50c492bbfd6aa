// Replacing the replaceable boxes of a photo analysed again.
#include "desktop/batch/rerun_replace.hpp"

#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/detections/preserved_boxes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server {

namespace {

/// The replacement's reads once the photo's session is known.
Result<RerunReplacement> replacement_with_session(db::Connection& conn, std::int64_t image_id,
                                                  std::optional<std::int64_t> session_id,
                                                  std::span<const inference::Detection> fresh) {
    RerunReplacement replacement;
    replacement.session_id = session_id;
    auto kept = fresh_boxes_not_over_preserved(conn, image_id, fresh);
    if (!kept) return std::unexpected(std::move(kept.error()));
    replacement.kept.assign(kept->begin(), kept->end());
    return replacement;
}

/// One INSERT of every kept box, rows in the detector's order (their ids follow it).
Result<void> insert_kept_boxes(db::Connection& conn, std::int64_t image_id,
                               const RerunReplacement& replacement) {
    if (replacement.kept.empty()) return {};
    std::string sql = "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, "
                      "bbox_h, animal_class, state, candidates, focus_label, rtdetr_confidence) "
                      "VALUES ";
    std::vector<db::Param> params;
    params.reserve(replacement.kept.size() * 8);
    for (std::size_t i = 0; i < replacement.kept.size(); ++i) {
        const inference::Detection& box = replacement.kept[i];
        sql += i ? ", " : "";
        sql += "(?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', 'unknown', ?)";
        params.emplace_back(image_id);
        params.emplace_back(replacement.session_id);
        params.emplace_back(static_cast<double>(box.x1));
        params.emplace_back(static_cast<double>(box.y1));
        params.emplace_back(static_cast<double>(box.x2 - box.x1));
        params.emplace_back(static_cast<double>(box.y2 - box.y1));
        params.emplace_back(box.class_name);
        params.emplace_back(static_cast<double>(box.confidence));
    }
    // A failure has aborted the transaction: nothing of it can be kept.
    if (auto inserted = conn.execute_kept(sql, params); !inserted)
        return std::unexpected(std::move(inserted.error()));
    return {};
}

} // namespace

Result<RerunReplacement> rerun_replacement_read(db::Connection& conn, std::int64_t image_id,
                                                std::span<const inference::Detection> fresh) {
    // A photo without a readable session still gets its boxes, with no session.
    std::optional<std::int64_t> session_id;
    if (auto row = conn.execute_kept("SELECT session_id FROM images WHERE id = ?", {image_id});
        row && row->row_count() > 0)
        session_id = row->get_int64(0, 0);
    return replacement_with_session(conn, image_id, session_id, fresh);
}

Result<void> rerun_replacement_write(db::Connection& conn, std::int64_t image_id,
                                     const RerunReplacement& replacement) {
    static const std::string delete_sql =
        "DELETE FROM detections WHERE image_id = ? AND " + std::string(UNPRESERVED_SQL);
    if (auto deleted = conn.execute_kept(delete_sql, {image_id}); !deleted)
        return std::unexpected(std::move(deleted.error()));
    if (auto inserted = insert_kept_boxes(conn, image_id, replacement); !inserted)
        return inserted;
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
        std::optional<std::int64_t> session_id;
        if (auto row = conn.execute_kept("SELECT id, session_id FROM images WHERE lr_id = ?", {lr_id});
            row && row->row_count() > 0) {
            out.image_id = row->get_int64(0, 0);
            session_id = row->get_int64(0, 1);
        }
        if (!out.image_id) return {};
        auto read = replacement_with_session(conn, *out.image_id, session_id, boxes);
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
    write.after_commit = [fresh = !boxes.empty(), floor, &out](db::Connection& conn) {
        if (!out.image_id) return;
        out.replaced = true;
        out.error.reset();
        if (fresh) out.rows = rerun_rows_to_classify(conn, *out.image_id, floor);
    };
    // Readers woken by the journal must find the new boxes: it is written after the commit (a
    // photo gone meanwhile has no row to journal).
    journal::note_change(write, lr_id, journal::detections_changed);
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
