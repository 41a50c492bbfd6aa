// Preserved boxes across a re-analysis: the fresh-box gate and the move into a new frame.
#include "desktop/ingest/preserved_boxes.hpp"

#include "core/db/sql_ladder.hpp"
#include "core/db/sql_text.hpp"
#include "core/journal/journal.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace server {

namespace {

// The stored box of row `r` (columns `first` .. `first + 3` hold x, y, w, h); nothing when a
// coordinate is NULL or not a number.
std::optional<havrel_link::FrameBox> stored_frame_box(const db::QueryResult& rows, std::size_t r,
                                                      std::size_t first) {
    auto x = rows.get_double(r, first);
    auto y = rows.get_double(r, first + 1);
    auto w = rows.get_double(r, first + 2);
    auto h = rows.get_double(r, first + 3);
    // One missing coordinate discards the whole box, and the callers then skip that row.
    if (!x || !y || !w || !h) return std::nullopt;
    return havrel_link::FrameBox{static_cast<float>(*x), static_cast<float>(*y),
                                 static_cast<float>(*w), static_cast<float>(*h)};
}

} // namespace

bool boxes_overlap(const CornerBox& a, const CornerBox& b) {
    // Each side is clamped on its own: for boxes apart on both axes, two negative lengths would
    // otherwise multiply to a positive overlap.
    const float inter = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1)) *
                        std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
    const float area_a = (a.x2 - a.x1) * (a.y2 - a.y1);
    const float area_b = (b.x2 - b.x1) * (b.y2 - b.y1);
    const float union_area = area_a + area_b - inter;
    // Boxes (0, 0, 0.4, 0.4) and (0.1, 0, 0.5, 0.4) share 0.12 of a union of 0.20, so their ratio
    // of 0.6 passes. The test for a positive area avoids a division by zero.
    if (union_area > 0.0f && inter / union_area > 0.5f) return true;
    // Catches a small box inside a large one, which the union ratio misses: 0.1 x 0.1 within 0.5 x
    // 0.5 gives only 0.01 / 0.25 = 0.04, yet the small box is wholly covered.
    if (area_a > 0.0f && inter / area_a > 0.9f) return true;
    return area_b > 0.0f && inter / area_b > 0.9f;
}

Result<std::vector<std::reference_wrapper<const inference::Detection>>>
fresh_boxes_not_over_preserved(db::Connection& conn, std::int64_t image_id,
                               std::span<const inference::Detection> fresh) {
    // Preserved boxes of the photo, then the boxes the user deleted from it.
    static const std::string sql =
        "SELECT bbox_x, bbox_y, bbox_w, bbox_h FROM detections WHERE image_id = ? AND NOT (" +
        std::string(UNPRESERVED_SQL) +
        ") UNION ALL SELECT r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h FROM detection_refusals r "
        "JOIN images i ON i.lr_id = r.lr_id WHERE i.id = ?";
    // The id is bound once for each half of the UNION ALL. Duplicate rows do no harm, since one
    // overlapping blocker is enough.
    auto rows = conn.execute_kept(sql, {image_id, image_id});
    if (!rows) return std::unexpected(std::move(rows.error()));

    std::vector<CornerBox> blockers;
    blockers.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto box = stored_frame_box(*rows, r, 0);
        if (!box) continue;
        // Width and height become the far corner: x 0.2 with w 0.4 gives x2 0.6.
        blockers.push_back({box->x, box->y, box->x + box->w, box->y + box->h});
    }
    return fresh_boxes_not_over(blockers, fresh);
}

Result<std::unordered_map<std::int64_t, std::vector<CornerBox>>>
blocking_boxes_of(db::Connection& conn, std::span<const std::int64_t> image_ids) {
    std::unordered_map<std::int64_t, std::vector<CornerBox>> blockers;
    // Without ids the IN lists would have no placeholders, so the empty map is returned before any
    // query.
    if (image_ids.empty()) return blockers;
    std::vector<db::Param> params(image_ids.begin(), image_ids.end());
    // A few list lengths, each statement prepared once.
    db::pad_to_rung(params);
    // Counted after the padding, so that the placeholders match the values bound.
    const std::string list = db::placeholders(params.size());
    // Both halves of the query hold the list, so ids 7 and 9 are bound as 7, 9, 7, 9, padding
    // aside. The copy is needed because a vector must not insert a range of its own elements.
    const std::vector<db::Param> once = params;
    params.insert(params.end(), once.begin(), once.end());
    const std::string sql =
        "SELECT image_id, bbox_x, bbox_y, bbox_w, bbox_h FROM detections WHERE image_id IN (" +
        list + ") AND NOT (" + std::string(UNPRESERVED_SQL) +
        ") UNION ALL SELECT i.id, r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h FROM detection_refusals "
        "r JOIN images i ON i.lr_id = r.lr_id WHERE i.id IN (" + list + ")";
    auto rows = conn.execute_kept(sql, params);
    if (!rows) return std::unexpected(std::move(rows.error()));
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto image_id = rows->get_int64(r, 0);
        auto box = stored_frame_box(*rows, r, 1);
        if (!image_id || !box) continue;
        // The first usable box creates the entry, so a photo whose rows were all skipped stays
        // absent from the map.
        blockers[*image_id].push_back({box->x, box->y, box->x + box->w, box->y + box->h});
    }
    return blockers;
}

std::vector<std::reference_wrapper<const inference::Detection>>
fresh_boxes_not_over(std::span<const CornerBox> blockers,
                     std::span<const inference::Detection> fresh) {
    // Holds references into `fresh`, so the caller's detections must outlive the result.
    std::vector<std::reference_wrapper<const inference::Detection>> kept;
    kept.reserve(fresh.size());
    for (const auto& detection : fresh) {
        const CornerBox candidate = corner_box(detection);
        // Fresh detections are compared with the blockers only, not with one another: two
        // overlapping fresh boxes can both be kept.
        const bool blocked = std::any_of(blockers.begin(), blockers.end(), [&](const CornerBox& b) {
            return boxes_overlap(candidate, b);
        });
        if (!blocked) kept.emplace_back(detection);
    }
    return kept;
}

// Each run projects the coordinates it finds stored, so repeating it with the same two frames
// moves the boxes twice. The caller has to store the new frame once the move is done.
Result<std::size_t> reproject_preserved_boxes(db::Connection& conn, std::string_view lr_id,
                                              const havrel_link::Geometry& from,
                                              const havrel_link::Geometry& to) {
    if (from == to) return 0;
    auto rows = conn.execute(
        "SELECT d.id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h FROM detections d "
        "JOIN images i ON i.id = d.image_id WHERE i.lr_id = ? AND "
        "(d.state IN ('validated','overridden','rejected') OR COALESCE(d.manual, FALSE))",
        {lr_id});
    if (!rows) return std::unexpected(std::move(rows.error()));

    std::size_t moved = 0;
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto id = rows->get_int64(r, 0);
        auto box = stored_frame_box(*rows, r, 1);
        if (!id || !box) continue;
        const auto projected = havrel_link::project_box(*box, from, to);
        // A box mostly pushed out of the new frame keeps its row and species, flagged.
        const bool out_of_frame = projected.in_frame < 0.25f;
        // The flag is written either way, so a box that comes back into view loses it. Exactly a
        // quarter visible still counts as in frame.
        auto updated = conn.execute(
            "UPDATE detections SET bbox_x = ?, bbox_y = ?, bbox_w = ?, bbox_h = ?, "
            "out_of_frame = ? WHERE id = ?",
            {static_cast<double>(projected.box.x), static_cast<double>(projected.box.y),
             static_cast<double>(projected.box.w), static_cast<double>(projected.box.h),
             out_of_frame, *id});
        // In a transaction the failure has aborted it: nothing later could be stored.
        if (!updated) return std::unexpected(std::move(updated.error()));
        ++moved;
    }
    // The updates have already run here; returning an error lets a caller in a transaction roll
    // them back along with the missing entry.
    if (moved > 0 && !journal::record_change(conn, lr_id, journal::detections_changed))
        return fail(Errc::database, "re-projected boxes of " + std::string(lr_id) +
                                        ": the change could not be journalled");
    return moved;
}

} // namespace server
