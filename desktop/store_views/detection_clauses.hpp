// The detection conditions that the counting views share: the detector-confidence floor and what
// makes a detection worth counting.
#pragma once

#include <string_view>

namespace server {

/// Detections without a detector confidence pass; the floor is bound as the one parameter.
inline constexpr std::string_view CONFIDENCE_CLAUSE =
    "(d.rtdetr_confidence IS NULL OR d.rtdetr_confidence >= ?)";
/// A detection worth counting: it has candidates, a validated species or a validated state,
/// and is not rejected.
inline constexpr std::string_view IDENTIFIED_CLAUSE =
    "(((d.candidates IS NOT NULL AND d.candidates NOT IN ('', '[]', 'null')) OR "
    "d.validated_species IS NOT NULL OR d.state IN ('validated','overridden')) AND "
    "COALESCE(d.state, '') <> 'rejected')";

} // namespace server
