// Undoing a deletion: the page sends the values of the deleted detection back, the route stores
// them as a new detection and lifts the refusals that cover its box.
//   POST "/detections/restore"
//   request  {"lr_id", "bbox_x", "bbox_y", "bbox_w", "bbox_h" (required), "animal_class",
//             "state", "validated_species", "candidates" (any JSON), "manual",
//             "rtdetr_confidence" (each optional, null as absent)}
//   200      {"ok": true, "id": new detection id}
//   failure  {"ok": false, "error": text} under 400 ("unknown state"), 404 ("image not found")
//            or 500 (the database's text); 415/400/422 for a body that cannot be read.
#pragma once

#include "core/common/result.hpp"
#include "desktop/server/request.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// The body of a restore with its defaults applied.
struct RestoreBody {
    std::string lr_id;
    float bbox_x = 0;
    float bbox_y = 0;
    float bbox_w = 0;
    float bbox_h = 0;
    /// "manual" when absent.
    std::string animal_class = "manual";
    /// "to_review" when absent.
    std::string state = "to_review";
    std::optional<std::string> validated_species;
    /// The compact JSON text of the sent value; "[]" when absent or null.
    std::string candidates = "[]";
    bool manual = false;
    std::optional<float> rtdetr_confidence;

    /// State "validated" or "overridden" (exact case) with a species that is not empty.
    bool validated() const;
};

/// Removes every refusal of photo `lr_id` whose box overlaps box (x, y, w, h) (`boxes_overlap`),
/// all identical copies at once, on the writer's `conn`. Failures leave the refusals in place.
void lift_detection_refusals(db::Connection& conn, std::string_view lr_id, float x, float y,
                             float w, float h);

/// POST "/detections/restore": stores the detection under one writer hold (photo lookup,
/// session, insert, new id, lifting of refusals), plans and routes the keywords of a validated
/// species, routes the photo's metadata and journals the change.
Result<Response> handle_restore_detection(ServerState& state, const Request& request);

} // namespace server
