// The user's work kept across a re-analysis of a photo: which stored boxes a re-analysis may
// replace, which fresh detector boxes may be stored beside the kept ones, and the move of the
// kept boxes into a new frame when the photo's crop or rotation changed. All of it runs on the
// caller's writer connection, inside the caller's transaction when there is one.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/havrel_link/geometry.hpp"
#include "core/inference/detector.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

/// A `detections` row (no alias) that a re-analysis may delete and replace: still to review,
/// not drawn by hand, no validated species other than blanks, no hand-set breed. Deleting the
/// replaceable boxes is "DELETE FROM detections WHERE image_id = ? AND " + this condition.
inline constexpr std::string_view UNPRESERVED_SQL =
    "state = 'to_review' AND COALESCE(manual, FALSE) = FALSE AND "
    "NULLIF(TRIM(COALESCE(validated_species, '')), '') IS NULL AND "
    "COALESCE(breed_manual, FALSE) = FALSE";

/// A box in corner form (x1, y1, x2, y2), normalised to the frame.
struct CornerBox {
    float x1 = 0.0f;
    float y1 = 0.0f;
    float x2 = 0.0f;
    float y2 = 0.0f;
};

/// The corner box of a detection.
inline CornerBox corner_box(const inference::Detection& d) {
    return {d.x1, d.y1, d.x2, d.y2};
}

/// Whether two boxes cover the same animal: intersection over union above 0.5, or more than
/// 90 % of either box inside the other (strict comparisons, single precision). Never fails.
bool boxes_overlap(const CornerBox& a, const CornerBox& b);

/// The fresh detections, in input order, that overlap none of the photo's preserved boxes (every
/// detection that `UNPRESERVED_SQL` does not match) nor its refused boxes (`detection_refusals`
/// under the photo's `lr_id`). Stored boxes with a NULL coordinate block nothing. Runs one query
/// on `conn`; fails with Errc::database when that query fails (inside a transaction the failure
/// has aborted it, so the caller must roll back).
Result<std::vector<std::reference_wrapper<const inference::Detection>>>
fresh_boxes_not_over_preserved(db::Connection& conn, std::int64_t image_id,
                               std::span<const inference::Detection> fresh);

/// The boxes that keep fresh detections off each of many photos, as
/// `fresh_boxes_not_over_preserved` reads them for one, in one query: by image id, photos
/// without any absent. Fails with Errc::database when the query fails.
Result<std::unordered_map<std::int64_t, std::vector<CornerBox>>>
blocking_boxes_of(db::Connection& conn, std::span<const std::int64_t> image_ids);

/// The fresh detections, in input order, that overlap none of `blockers`.
std::vector<std::reference_wrapper<const inference::Detection>>
fresh_boxes_not_over(std::span<const CornerBox> blockers,
                     std::span<const inference::Detection> fresh);

/// Moves the photo's preserved boxes (state validated, overridden or rejected, or drawn by hand)
/// from the frame `from` into the frame `to` (`havrel_link::project_box`, not clamped), sets
/// `out_of_frame` when less than a quarter of a box stays visible, and records one
/// "detections_changed" change for the photo when at least one box was found. Returns the number
/// of boxes found and moved; 0 without any statement when the two geometries are equal. Boxes
/// with a NULL coordinate are skipped. Fails with Errc::database at the first failing statement
/// (selection, an update, or the journal entry), leaving the rest unmoved; inside a transaction
/// the caller must then roll back.
Result<std::size_t> reproject_preserved_boxes(db::Connection& conn, std::string_view lr_id,
                                              const havrel_link::Geometry& from,
                                              const havrel_link::Geometry& to);

} // namespace server
