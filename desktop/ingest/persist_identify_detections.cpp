// The boxes of a stored photo: its replaceable detections replaced by the fresh ones, and the
// frame they are drawn in, from which the boxes the user kept are moved when it changes.
#include "desktop/ingest/persist_identify.hpp"

#include "core/db/writer_db.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/ingest/persist_identify_parts.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <cmath>

namespace server {
namespace {

// One statement stores all the boxes, so they go in together or not at all. `fresh_scores` must be
// at least as long as `fresh`, because it is indexed without a check; the caller builds both in
// the same loop.
Result<void> insert_fresh_detections(
    db::Connection& conn, std::int64_t image_id, std::int64_t session_id,
    const std::vector<inference::Detection>& fresh,
    const std::vector<std::optional<aesthetics::AestheticsScore>>& fresh_scores) {
    // Without this return an empty list would leave the statement ending at VALUES, which is not
    // valid SQL.
    if (fresh.empty()) return {};
    std::string sql = "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, "
                      "bbox_h, animal_class, state, candidates, focus_label, rtdetr_confidence, "
                      "aesthetics_score, focus_score) VALUES ";
    std::vector<db::Param> params;
    // Eleven bound values per box: the state and the empty candidates list are literals in the
    // tuple, so three boxes bind 33 values.
    params.reserve(fresh.size() * 11);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const inference::Detection& d = fresh[i];
        const auto& score = fresh_scores[i];
        if (i > 0) sql += ",";
        sql += "(?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', ?, ?, ?, ?)";
        // The detector gives corners and the table holds a corner and a size: x1 = 0.25 and x2 =
        // 0.75 are stored as bbox_x 0.25 and bbox_w 0.5. A box without a score gets the label
        // "unknown" and NULL in both score columns, which keeps it distinct from a score of 0.
        params.insert(params.end(),
                      {image_id, session_id, double(d.x1), double(d.y1), double(d.x2 - d.x1),
                       double(d.y2 - d.y1), d.class_name,
                       score ? score->label : std::string("unknown"), double(d.confidence),
                       score ? db::Param(double(score->score)) : db::Param(nullptr),
                       score ? db::Param(double(score->sharpness)) : db::Param(nullptr)});
    }
    // One form per box count, and a photo holds few boxes.
    auto done = conn.execute_kept(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

bool geometry_differs(const havrel_link::Geometry& a, const havrel_link::Geometry& b) {
    // Exact comparison; NaN compares unequal and so counts as a change.
    return !(a == b);
}

/// The frame the stored boxes were drawn in, when it can be known.
std::optional<havrel_link::Geometry> previous_geometry(const ServerState& state,
                                                       const IdentifyWork& work,
                                                       const std::filesystem::path& thumb_path,
                                                       const havrel_link::Geometry& next,
                                                       const lrcat::FrameFacts& facts) {
    // Read from the file now at `thumb_path`, so this has to run before a new thumbnail is written
    // there; afterwards the old size is lost.
    auto old_dims = thumb_file_dims(thumb_path);
    std::optional<std::string> stored_geometry;
    std::optional<bool> stored_edited;
    {
        // The block limits the writer lock to this one read. A failed query or a missing row
        // leaves both values empty, which ends in no known frame below.
        auto guard = state.app()->db.writer.lock();
        auto row = guard->execute("SELECT frame_geometry, edited FROM images WHERE lr_id = ?",
                                  {work.lr_id});
        if (row && row->row_count() > 0) {
            stored_geometry = row->get_text(0, 0);
            stored_edited = row->get_bool(0, 1);
        }
    }
    // A recorded frame wins over anything inferred from the thumbnail; text that does not parse
    // falls through to the inference.
    if (stored_geometry)
        if (auto parsed = havrel_link::geometry_from_json(*stored_geometry)) return *parsed;
    // The inference needs a row explicitly marked unedited: a NULL flag is refused just like true.
    // Writing the size tests as !(x > 0) also turns away NaN.
    if (stored_edited != std::optional<bool>(false) || !old_dims || old_dims->first == 0 ||
        old_dims->second == 0 || !(facts.width > 0) || !(facts.height > 0))
        return std::nullopt;
    // A quarter turn swaps the sides: a 6000 x 4000 master has aspect 1.5 at rotation 0 and about
    // 0.667 at 90.
    const double master_aspect =
        next.rotation % 180 == 0 ? facts.width / facts.height : facts.height / facts.width;
    const double old_aspect = double(old_dims->first) / double(old_dims->second);
    // The 2% margin absorbs pixel rounding. Against 1.5 it is 0.03, so a 1024 x 683 thumbnail
    // (1.499) passes, while 1024 x 768 (1.333) gives no frame.
    if (std::fabs(old_aspect - master_aspect) > 0.02 * master_aspect) return std::nullopt;
    havrel_link::Geometry full;

    full.rotation = next.rotation;
    full.straighten = 0.0f;
    return full;
}

} // namespace

Result<void> replace_fresh_detections(db::Connection& conn, std::int64_t image_id,
                                      std::int64_t session_id, const PersistPhoto& photo,
                                      const StoredImage& stored,
                                      std::span<const std::optional<aesthetics::AestheticsScore>>
                                          scores) {
    // A row inserted just now holds no box yet; without refused boxes nothing blocks the fresh.
    Result<std::vector<std::reference_wrapper<const inference::Detection>>> kept =
        fresh_boxes_not_over({}, photo.detections);
    // Refusals are looked up by lr_id and can exist without an images row, so an absent photo with
    // refused boxes still needs the database filter.
    if (!stored.absent || stored.refused)
        kept = fresh_boxes_not_over_preserved(conn, image_id, photo.detections);
    if (!kept) return std::unexpected(kept.error());
    // The filter hands back references into the list, so each keeps its score by position.
    std::vector<inference::Detection> fresh;
    std::vector<std::optional<aesthetics::AestheticsScore>> fresh_scores;
    fresh.reserve(kept->size());
    fresh_scores.reserve(kept->size());
    for (const inference::Detection& d : *kept) {
        // The address difference gives the box's index in `photo.detections`, so this works only
        // while `kept` refers into that very vector. If box 1 of three is dropped, boxes 0 and 2
        // still take scores 0 and 2; an index past the end of `scores` means no score.
        const auto at = static_cast<std::size_t>(&d - photo.detections.data());
        fresh.push_back(d);
        fresh_scores.push_back(at < scores.size() ? scores[at] : std::nullopt);
    }
    // A row inserted just now has a fresh id, which no box names yet: nothing to delete.
    if (stored.row || !stored.absent) {
        static const std::string delete_sql =
            fmt::format("DELETE FROM detections WHERE image_id = ? AND {}", UNPRESERVED_SQL);
        // Runs before the insert, since the new rows carry the same image_id and could otherwise
        // be matched too.
        auto deleted = conn.execute_kept(delete_sql, {image_id});
        if (!deleted) return std::unexpected(deleted.error());
    }
    return insert_fresh_detections(conn, image_id, session_id, fresh, fresh_scores);
}

IdentifyFrame identify_frame(const ServerState& state, const IdentifyWork& work,
                             const std::filesystem::path& thumb_path) {
    IdentifyFrame frame;
    if (work.rgba)
        frame.rendition = identify_upload_size(work);
    else
        frame.rendition = jpeg_header_dims(persist_bytes(work.jpeg));
    const auto& rendition = frame.rendition;

    std::optional<lrcat::FrameFacts> facts;
    if (work.lr_crop && work.catalog_path)
        if (auto catalog = lrcat::open_sqlite_immutable(*work.catalog_path))
            facts = lrcat::frame_facts(*catalog, work.lr_id);

    // Crop, catalog facts and rendition size are all required; if one is missing the geometry
    // stays empty and no re-projection is asked for.
    if (work.lr_crop && facts && rendition)
        frame.geometry = havrel_link::lr_frame_geometry(
            havrel_link::LrCrop{(*work.lr_crop)[0], (*work.lr_crop)[1], (*work.lr_crop)[2],
                                (*work.lr_crop)[3]},
            (*work.lr_crop)[4], facts->orientation, facts->width, facts->height, rendition->first,
            rendition->second);

    if (frame.geometry) {
        // Dereferencing `facts` is valid here because a geometry is computed only when they were
        // read.
        frame.previous = previous_geometry(state, work, thumb_path, *frame.geometry, *facts);
        // With an unknown previous frame this stays false: there is nothing to move the kept boxes
        // from.
        frame.reproject = frame.previous && geometry_differs(*frame.previous, *frame.geometry);
    }
    return frame;
}

} // namespace server
