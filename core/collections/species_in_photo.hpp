// The distinct species seen on one photo, from its browse records: how many boxes show each,
// their breeds, the ranks and the box of the first one.
#pragma once

#include "core/collections/shot_raw.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace collections {

/// One distinct species on one photo; identified by `binomial` when it has one, else by label.
struct ShotSpecies {
    std::string label;
    std::optional<std::string> binomial;
    std::uint32_t count = 0;
    std::vector<std::string> breeds; ///< distinct, in order of first appearance
    std::optional<std::string> breed;
    std::optional<float> breed_prob;
    std::vector<std::string> ranks; ///< class, order, family of the first box, or empty
    std::optional<std::array<float, 4>> bbox;
};

/// The species of the photo's records `raws` (one photo, at least one record), the
/// representative record `representative` visited first, then the others in order; records
/// without a label are left out. Never fails (an index out of range visits the records in order).
std::vector<ShotSpecies> species_in_photo(const std::vector<ShotRaw>& raws,
                                          std::size_t representative);

} // namespace collections
