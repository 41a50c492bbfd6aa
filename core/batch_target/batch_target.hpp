// Which boxes of the photos of a batch validation take the target species, and how many boxes
// those photos still leave to review.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace batch_target {

/// One box of a photo of a batch validation.
struct PendingBox {
    /// The top candidate's label; empty when the box has none.
    std::string label;
    /// The top candidate's higher ranks (genus, family); empty texts are allowed.
    std::vector<std::string> ranks;
    /// The validated species, only for boxes validated or overridden.
    std::optional<std::string> validated;
    std::int64_t id = 0;
};

/// The comparison key of a species label: the text before the first " (", trimmed and
/// lower-cased. Never fails.
std::string species_key(std::string_view label);

/// The boxes that take `target`: all of them with `all_boxes` or a blank target; else the
/// matching ones (same species key, or a rank-level target whose genus or family the box
/// carries), in order. With no match: the only box when there is exactly one, nothing (no
/// answer) when there are several. No boxes give an empty list.
std::optional<std::vector<std::int64_t>> boxes_to_validate(const std::vector<PendingBox>& boxes,
                                                           std::string_view target,
                                                           bool all_boxes);

/// The boxes without a validated species whose id is not among `ids`.
std::size_t left_to_review(const std::vector<PendingBox>& boxes,
                           const std::vector<std::int64_t>& ids);

} // namespace batch_target
