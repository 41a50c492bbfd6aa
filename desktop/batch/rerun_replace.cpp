// Replacing the replaceable boxes of a photo analysed again.
#include "desktop/batch/rerun_replace.hpp"

#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/detections/preserved_boxes.hpp"

#include <memory>
#include <unordered_map>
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

namespace {

/// The replaceable boxes deleted and the kept ones inserted.
Result<void> swap_boxes(db::Connection& conn, std::int64_t image_id,
                        const RerunReplacement& replacement) {
    static const std::string delete_sql =
        "DELETE FROM detections WHERE image_id = ? AND " + std::string(UNPRESERVED_SQL);
    if (auto deleted = conn.execute_kept(delete_sql, {image_id}); !deleted)
        return std::unexpected(std::move(deleted.error()));
    return insert_kept_boxes(conn, image_id, replacement);
}

/// The analysis stamps of a group's replaced photos, in one statement (`now()` is the time the
/// transaction began, the same for each). A photo gone has no row to stamp.
constexpr db::GroupedRows kAnalysedStamps{
    "UPDATE images SET analyzed_at = now() WHERE lr_id IN (SELECT v FROM (VALUES",
    ") AS stamped(v))", 1};

/// A grouped replacement's photo and what the group's shared reads found for it.
struct ReplaceShare {
    std::string lr_id;
    bool prepared = false;
    std::optional<std::int64_t> image_id;
    std::optional<std::int64_t> session_id;
    std::vector<CornerBox> blockers;
};

/// The group's photos and their blocking boxes in two statements; on a failure each check
/// reads its own photo.
void prepare_replacements(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    std::vector<ReplaceShare*> shares;
    std::string list;
    std::vector<db::Param> keys;
    for (const db::GroupedWrite* write : writes) {
        auto* share = static_cast<ReplaceShare*>(write->shared.get());
        if (share == nullptr) continue;
        list += shares.empty() ? "?" : ", ?";
        keys.emplace_back(share->lr_id);
        shares.push_back(share);
    }
    if (shares.empty()) return;
    const std::string sql = "SELECT lr_id, id, session_id FROM images WHERE lr_id IN (" + list + ")";
    auto rows = shares.size() == 1 ? conn.execute_kept(sql, keys) : conn.execute(sql, keys);
    if (!rows) return;
    std::unordered_map<std::string, std::pair<std::int64_t, std::optional<std::int64_t>>> found;
    std::vector<std::int64_t> image_ids;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto lr_id = rows->get_text(r, 0);
        auto id = rows->get_int64(r, 1);
        if (!lr_id || !id) continue;
        found.emplace(std::move(*lr_id), std::pair{*id, rows->get_int64(r, 2)});
        image_ids.push_back(*id);
    }
    auto blockers = blocking_boxes_of(conn, image_ids);
    if (!blockers) return;
    for (ReplaceShare* share : shares) {
        share->prepared = true;
        auto it = found.find(share->lr_id);
        if (it == found.end()) continue;
        share->image_id = it->second.first;
        share->session_id = it->second.second;
        if (auto b = blockers->find(*share->image_id); b != blockers->end())
            share->blockers = b->second;
    }
}

} // namespace

Result<void> rerun_replacement_write(db::Connection& conn, std::int64_t image_id,
                                     const RerunReplacement& replacement) {
    if (auto swapped = swap_boxes(conn, image_id, replacement); !swapped) return swapped;
    if (auto stamped = conn.execute_kept("UPDATE images SET analyzed_at = now() WHERE id = ?", {image_id});
        !stamped)
        return std::unexpected(std::move(stamped.error()));
    return {};
}

db::GroupedWrite rerun_replace_write(const std::string& lr_id, std::span<const inference::Detection> boxes,
                                     float floor, RerunReplaced& out) {
    auto replacement = std::make_shared<RerunReplacement>();
    auto share = std::make_shared<ReplaceShare>();
    share->lr_id = lr_id;
    db::GroupedWrite write;
    write.prepare = &prepare_replacements;
    write.shared = share;
    write.check = [lr_id, boxes, replacement, share, &out](db::Connection& conn) -> Result<void> {
        if (share->prepared) {
            out.image_id = share->image_id;
            if (!out.image_id) return {};
            replacement->session_id = share->session_id;
            const auto kept = fresh_boxes_not_over(share->blockers, boxes);
            replacement->kept.assign(kept.begin(), kept.end());
            return {};
        }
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
        auto written = swap_boxes(conn, *out.image_id, *replacement);
        if (!written) out.error = written.error();
        return written;
    };
    write.rows.emplace_back(&kAnalysedStamps, std::vector<db::Param>{lr_id});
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
