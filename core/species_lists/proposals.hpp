// Species proposed for a map area by the list generator, and the GBIF occurrence-facet request
// and answer they are read from.
#pragma once

#include "core/common/result.hpp"
#include "core/species_lists/area.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace species_lists {

/// Most species keys asked of GBIF; an answer with this many is reported as truncated.
inline constexpr std::size_t kGbifFacetLimit = 3000;
/// Text of a GBIF answer without a "facets" array.
inline constexpr std::string_view kNoFacets = "no facets in GBIF answer";

/// One proposed species.
struct Proposal {
    std::int64_t node_id = 0;
    std::string scientific_name;
    std::optional<std::string> class_name;
    std::uint64_t records = 0;
    bool identifiable = false; ///< the species encoder can name it
    friend bool operator==(const Proposal&, const Proposal&) = default;
};

/// {"nodeId", "scientificName", "class" (text or null), "records", "identifiable"}. Never fails.
void to_json(nlohmann::ordered_json& out, const Proposal& proposal);

/// One proposal per node (the first one's name, class and flag; records summed), sorted by
/// records descending, then scientific name in byte order. Never fails.
std::vector<Proposal> merge_proposals(std::vector<Proposal> proposals);

/// A GBIF species key with its occurrence count.
using GbifPair = std::pair<std::int64_t, std::uint64_t>;

/// The occurrence-search address below `root` (GBIF's API root, a trailing "/" ignored) asking
/// for the species-key facet of the animal records in `area`, counts only; coordinates with four
/// decimals. Never fails.
std::string gbif_facet_url(std::string_view root, const Area& area, std::size_t limit);

/// The (key, count) pairs of every facet whose field is speciesKey or species_key (ASCII case
/// ignored); entries whose "name" is not a decimal key or whose "count" is not a non-negative
/// integer are skipped. Sorted by count descending, then key. Errc::parse "no facets in GBIF
/// answer" when "facets" is not an array.
Result<std::vector<GbifPair>> parse_gbif_species_facet(const nlohmann::json& answer);

} // namespace species_lists
