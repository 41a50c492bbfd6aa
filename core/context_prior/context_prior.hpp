// Context prior: the confidently named animals of one photo (the anchors) define the region
// where their ranges overlap, and the candidates of the other animals are re-weighted by
// whether their range reaches it. Pure computation over in-memory records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace context_prior {

/// One species candidate of a zone.
struct Cand {
    std::string name; ///< scientific name
    float score = 0.0f;
};

/// One detection of the photo.
struct Zone {
    std::string group;                     ///< detector class ("bird", "mammal" ...)
    std::vector<Cand> cands;               ///< best first
    std::optional<std::string> class_name; ///< taxonomic class of the first candidate
    std::optional<std::string> family;     ///< taxonomic family of the first candidate
    std::array<float, 4> bbox{};           ///< left, top, right, bottom
    float confidence = 1.0f;               ///< detector confidence
    float margin = 0.0f;                   ///< lead of the first raw candidate over the second
    bool doubtful = false;                 ///< never anchors
    bool validated = false;                ///< `cands` is the user's species with score 1
};

using CellSet = std::unordered_set<std::int32_t>;

/// The range of one species: every cell, and the most populated cells holding >= 95 % of it.
struct Range {
    CellSet cells;
    CellSet core;
    /// Builds both sets from (cell key, observation count) pairs. Never fails.
    static Range from_counts(const std::vector<std::pair<std::int32_t, std::uint32_t>>& counts);
};

/// Where ranges come from.
class RangeSource {
public:
    virtual ~RangeSource() = default;
    /// The range of the species with exactly this name; nothing when unknown.
    virtual const Range* range(std::string_view name) const = 0;
};

/// A RangeSource over a hash map from scientific name to range.
class RangeMap final : public RangeSource {
public:
    std::unordered_map<std::string, Range> ranges;
    const Range* range(std::string_view name) const override;
};

/// The context found in a photo.
struct Context {
    std::vector<std::string> anchors; ///< anchor species, byte order, each once
    std::size_t cells = 0;            ///< cells in the region
    float strength = 0.5f;            ///< 0.5 to 1.0
};

/// What `context_of` hands to `judge`: the context, its region and one `fixed` flag per zone.
struct ContextFound {
    Context context;
    CellSet region;
    std::vector<bool> fixed;
};

/// A zone whose first candidate changes.
struct Verdict {
    std::vector<std::size_t> order; ///< indices into the zone's `cands`; never starts with 0
    std::vector<float> probs;       ///< normalised context weights, in the new order
};

/// Minimum classifier margin an anchor of the detector group needs; nothing for other groups.
std::optional<float> anchor_margin(std::string_view group);
/// Whether the zone may anchor a context (candidates, not doubtful, not a never-anchor species,
/// thresholds unless validated, class matching the group, a range of 1 to 6000 cells).
bool qualifies(const Zone& zone, const RangeSource& ranges);
/// The context of the zones, or nothing when fewer than two anchors survive or their ranges do
/// not meet.
std::optional<ContextFound> context_of(const std::vector<Zone>& zones, const RangeSource& ranges);
/// The context and one verdict per zone (absent where the first candidate stays first).
std::pair<std::optional<Context>, std::vector<std::optional<Verdict>>> judge(const std::vector<Zone>& zones,
                                                                             const RangeSource& ranges);

} // namespace context_prior
