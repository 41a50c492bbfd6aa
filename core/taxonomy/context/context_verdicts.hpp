// Place context verdicts: the context prior run on the stored detections of one photo that has
// no place of its own, answered as candidate lists ready to store.
#pragma once

#include "core/context_prior/context_prior.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace taxonomy::context {

/// One detection of the photo, in detection-id order.
struct ContextZoneInput {
    std::string group;                            ///< detector class
    std::string candidates = "[]";                ///< stored species candidates (JSON text)
    std::optional<std::string> validated_species; ///< the user's species, when validated or overridden
    std::array<float, 4> bbox{};                  ///< left, top, right, bottom
    float confidence = 1.0f;                      ///< detector confidence
    bool geo_ranked = false;                      ///< already holds geo-ranked candidates
};

/// One entry per input (the verdict's candidate list as compact JSON, or absent) and the
/// context found in the photo.
struct ContextAnswer {
    std::vector<std::optional<std::string>> verdicts;
    std::optional<context_prior::Context> context;
};

/// The text before the first " (", trimmed: "Parus major (Great Tit)" -> "Parus major".
std::string species_binomial(std::string_view label);

/// `ids` cut into batches of at most `size` (the cells of many species are read in chunks).
std::vector<std::vector<std::int64_t>> id_batches(const std::vector<std::int64_t>& ids, std::size_t size);

/// Most node ids in one cells query.
inline constexpr std::size_t kCellQueryBatch = 400;

} // namespace taxonomy::context
