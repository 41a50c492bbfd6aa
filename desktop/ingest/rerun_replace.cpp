// Replacing the replaceable boxes of a photo analysed again.
#include "desktop/ingest/rerun_replace.hpp"

#include "core/db/sql_ladder.hpp"
#include "core/db/sql_text.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/ingest/stored_box.hpp"

#include <algorithm>
#include <iterator>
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

/// A grouped replacement's photo, what the group's shared reads found for it, and what its
/// share of the group's statements wrote.
struct ReplaceShare {
    std::string lr_id;
    std::span<const inference::Detection> boxes;
    float floor = 0;
    RerunReplaced* out = nullptr;
    bool prepared = false;
    std::optional<std::int64_t> image_id;
    std::optional<std::int64_t> session_id;
    std::vector<CornerBox> blockers;
    /// The preserved boxes still to classify, in the table's order; none when the group's read
    /// of them failed (the boxes to classify are then read after the commit).
    std::optional<std::vector<RerunBoxRow>> preserved_to_classify;
    RerunReplacement replacement;
    /// The inserted boxes as stored, in insertion order, once the group's INSERT ran.
    std::optional<std::vector<RerunBoxRow>> inserted;
};

/// A box to classify from a row (id, x, y, w, h, class, confidence from `col`), as
/// `rerun_rows_to_classify` keeps it: none for a NULL cell or a confidence below `floor`.
std::optional<RerunBoxRow> box_to_classify(const db::QueryResult& rows, std::size_t r,
                                           std::size_t col, float floor) {
    auto box = stored_box(rows, r, col);
    auto cls = rows.get_text(r, col + 5);
    if (!box || !cls) return std::nullopt;
    if (auto confidence = rows.get_double(r, col + 6);
        confidence && !(*confidence >= static_cast<double>(floor)))
        return std::nullopt;
    return RerunBoxRow{box->id,       float(box->x), float(box->y),
                       float(box->w), float(box->h), std::move(*cls)};
}

/// The boxes of `image_ids` the replacement keeps and that wait for a species (state
/// 'to_review', not drawn by hand), in the table's order, by image id.
Result<std::unordered_map<std::int64_t, std::vector<RerunBoxRow>>>
preserved_to_classify_of(db::Connection& conn, std::span<const ReplaceShare* const> shares) {
    std::vector<db::Param> ids;
    for (const ReplaceShare* share : shares)
        if (share->image_id) ids.emplace_back(*share->image_id);
    std::unordered_map<std::int64_t, std::vector<RerunBoxRow>> found;
    if (ids.empty()) return found;
    db::pad_to_rung(ids);
    const std::string sql =
        "SELECT image_id, id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class, rtdetr_confidence "
        "FROM detections WHERE image_id IN (" + db::placeholders(ids.size()) +
        ") AND state = 'to_review' AND COALESCE(manual, FALSE) = FALSE AND NOT (" +
        std::string(UNPRESERVED_SQL) + ")";
    auto rows = conn.execute_kept(sql, ids);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::unordered_map<std::int64_t, float> floors;
    for (const ReplaceShare* share : shares)
        if (share->image_id) floors.emplace(*share->image_id, share->floor);
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto image_id = rows->get_int64(r, 0);
        if (!image_id || !floors.contains(*image_id)) continue;
        if (auto box = box_to_classify(*rows, r, 1, floors[*image_id]))
            found[*image_id].push_back(std::move(*box));
    }
    return found;
}

/// The group's photos, their blocking boxes and their preserved boxes to classify in three
/// statements; on a failure of the first two each check reads its own photo.
void prepare_replacements(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    std::vector<ReplaceShare*> shares;
    std::vector<db::Param> keys;
    for (const db::GroupedWrite* write : writes) {
        auto* share = static_cast<ReplaceShare*>(write->shared.get());
        if (share == nullptr) continue;
        keys.emplace_back(share->lr_id);
        shares.push_back(share);
    }
    if (shares.empty()) return;
    db::pad_to_rung(keys);
    const std::string sql = "SELECT lr_id, id, session_id FROM images WHERE lr_id IN (" +
                            db::placeholders(keys.size()) + ")";
    auto rows = conn.execute_kept(sql, keys);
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
    auto preserved = preserved_to_classify_of(conn, shares);
    if (!preserved) return;
    for (ReplaceShare* share : shares) {
        if (!share->image_id) continue;
        auto it = preserved->find(*share->image_id);
        share->preserved_to_classify =
            it == preserved->end() ? std::vector<RerunBoxRow>{} : std::move(it->second);
    }
}

/// The group's replaceable boxes deleted in one statement, then every kept box inserted, photo
/// after photo in the group's order and each photo's in the detector's order (their ids follow
/// it, as when each photo is written alone); the stored rows come back for classifying.
Result<void> replace_together(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    std::vector<ReplaceShare*> shares;
    std::vector<db::Param> ids;
    for (const db::GroupedWrite* write : writes) {
        auto* share = static_cast<ReplaceShare*>(write->shared.get());
        if (share == nullptr || !share->out->image_id) continue;
        share->inserted.reset();
        shares.push_back(share);
        ids.emplace_back(*share->out->image_id);
    }
    if (shares.empty()) return {};
    const auto fail = [&](Error error) -> Result<void> {
        for (ReplaceShare* share : shares)
            share->out->error = error;
        return std::unexpected(std::move(error));
    };
    db::pad_to_rung(ids);
    const std::string delete_sql = "DELETE FROM detections WHERE image_id IN (" +
                                   db::placeholders(ids.size()) + ") AND " +
                                   std::string(UNPRESERVED_SQL);
    if (auto deleted = conn.execute_kept(delete_sql, ids); !deleted)
        return fail(std::move(deleted.error()));

    std::unordered_map<std::int64_t, ReplaceShare*> by_image;
    std::vector<std::pair<ReplaceShare*, const inference::Detection*>> boxes;
    for (ReplaceShare* share : shares) {
        share->inserted.emplace();
        by_image.emplace(*share->out->image_id, share);
        for (const inference::Detection& box : share->replacement.kept)
            boxes.emplace_back(share, &box);
    }
    // One statement of a few fixed lengths: the list is padded with rows of no order, which
    // insert nothing; the rows and their ids follow the list's order.
    for (std::size_t from = 0; from < boxes.size(); from += db::ladder_top) {
        const std::size_t to = std::min(boxes.size(), from + db::ladder_top);
        const std::size_t rows_in = db::ladder_rung(to - from);
        std::string sql = "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, "
                          "bbox_h, animal_class, state, candidates, focus_label, "
                          "rtdetr_confidence) SELECT image_id, session_id, x, y, w, h, cls, "
                          "'to_review', '[]', 'unknown', confidence FROM (VALUES ";
        std::vector<db::Param> params;
        params.reserve(rows_in * 9);
        for (std::size_t r = 0; r < rows_in; ++r) {
            sql += r ? ", (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                     : "(CAST(? AS BIGINT), CAST(? AS BIGINT), CAST(? AS BIGINT), "
                       "CAST(? AS DOUBLE), CAST(? AS DOUBLE), CAST(? AS DOUBLE), "
                       "CAST(? AS DOUBLE), CAST(? AS VARCHAR), CAST(? AS DOUBLE))";
            if (from + r >= to) {
                params.insert(params.end(), 9, db::Param(nullptr));
                continue;
            }
            const auto& [share, box] = boxes[from + r];
            params.emplace_back(static_cast<std::int64_t>(r));
            params.emplace_back(*share->out->image_id);
            params.emplace_back(share->replacement.session_id);
            params.emplace_back(static_cast<double>(box->x1));
            params.emplace_back(static_cast<double>(box->y1));
            params.emplace_back(static_cast<double>(box->x2 - box->x1));
            params.emplace_back(static_cast<double>(box->y2 - box->y1));
            params.emplace_back(box->class_name);
            params.emplace_back(static_cast<double>(box->confidence));
        }
        sql += ") AS b(ord, image_id, session_id, x, y, w, h, cls, confidence) WHERE ord IS NOT "
               "NULL ORDER BY ord RETURNING image_id, id, bbox_x, bbox_y, bbox_w, bbox_h, "
               "animal_class, rtdetr_confidence";
        auto rows = conn.execute_kept(sql, params);
        if (!rows) return fail(std::move(rows.error()));
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto image_id = rows->get_int64(r, 0);
            auto it = image_id ? by_image.find(*image_id) : by_image.end();
            if (it == by_image.end()) continue;
            if (auto box = box_to_classify(*rows, r, 1, it->second->floor))
                it->second->inserted->push_back(std::move(*box));
        }
    }
    return {};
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
    auto share = std::make_shared<ReplaceShare>();
    share->lr_id = lr_id;
    share->boxes = boxes;
    share->floor = floor;
    share->out = &out;
    db::GroupedWrite write;
    write.prepare = &prepare_replacements;
    write.shared = share;
    write.check = [share](db::Connection& conn) -> Result<void> {
        RerunReplaced& out = *share->out;
        if (share->prepared) {
            out.image_id = share->image_id;
            if (!out.image_id) return {};
            share->replacement.session_id = share->session_id;
            const auto kept = fresh_boxes_not_over(share->blockers, share->boxes);
            share->replacement.kept.assign(kept.begin(), kept.end());
            return {};
        }
        std::optional<std::int64_t> session_id;
        if (auto row = conn.execute_kept("SELECT id, session_id FROM images WHERE lr_id = ?",
                                         {share->lr_id});
            row && row->row_count() > 0) {
            out.image_id = row->get_int64(0, 0);
            session_id = row->get_int64(0, 1);
        }
        if (!out.image_id) return {};
        auto read = replacement_with_session(conn, *out.image_id, session_id, share->boxes);
        if (!read) {
            out.error = read.error();
            return std::unexpected(std::move(read.error()));
        }
        share->replacement = std::move(*read);
        return {};
    };
    // The boxes are swapped by the group's shared statements.
    write.write = [](db::Connection&) -> Result<void> { return {}; };
    write.together = &replace_together;
    write.rows.emplace_back(&kAnalysedStamps, std::vector<db::Param>{lr_id});
    write.after_commit = [share](db::Connection& conn) {
        RerunReplaced& out = *share->out;
        if (!out.image_id) return;
        out.replaced = true;
        out.error.reset();
        if (share->boxes.empty()) return;
        // What the group read and wrote gives the boxes to classify in the order a read of the
        // photo's boxes after the commit would: the kept ones, then the inserted ones.
        if (share->preserved_to_classify && share->inserted) {
            out.rows = std::move(*share->preserved_to_classify);
            out.rows.insert(out.rows.end(), std::make_move_iterator(share->inserted->begin()),
                            std::make_move_iterator(share->inserted->end()));
        } else {
            out.rows = rerun_rows_to_classify(conn, *out.image_id, share->floor);
        }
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

std::vector<RerunBoxRow> rerun_rows_to_classify(db::Connection& conn, std::int64_t image_id,
                                                float min_confidence) {
    std::vector<RerunBoxRow> boxes;
    auto rows = conn.execute_kept(
        "SELECT id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class FROM detections WHERE image_id = "
        "? AND state = 'to_review' AND COALESCE(manual, FALSE) = FALSE AND (rtdetr_confidence IS "
        "NULL OR rtdetr_confidence >= ?)",
        {image_id, static_cast<double>(min_confidence)});
    if (!rows) return boxes;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto box = stored_box(*rows, r);
        auto cls = rows->get_text(r, 5);
        if (!box || !cls) continue;
        boxes.push_back(RerunBoxRow{box->id,       float(box->x), float(box->y),
                                    float(box->w), float(box->h), std::move(*cls)});
    }
    return boxes;
}

} // namespace server
