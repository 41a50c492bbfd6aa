// Range verdicts of a species at a place and the two steps that apply them to a candidate
// list: reweighting scores and the constrained reordering.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace geo_prior {

/// A species' range verdict at a place, with the distance in km to its nearest cell centre.
struct RangeStatus {
    enum class Kind { Present, Distant, Unlikely, NoRange, Domestic };
    Kind kind = Kind::NoRange;
    double km = 0.0;

    static RangeStatus present(double km) { return {Kind::Present, km}; }
    static RangeStatus distant(double km) { return {Kind::Distant, km}; }
    static RangeStatus unlikely(double km) { return {Kind::Unlikely, km}; }
    static RangeStatus no_range() { return {Kind::NoRange, 0.0}; }
    static RangeStatus domestic() { return {Kind::Domestic, 0.0}; }

    /// "present", "distant", "unlikely", "domestic"; nothing for NoRange.
    std::optional<std::string_view> badge() const;
    /// Whether `km` means something (Present, Distant, Unlikely).
    bool has_distance() const;
    /// Score factor of the reweighting (single-precision constants widened to double).
    double factor() const;
    /// Rank among the members of a split whose ranges cannot tell them apart (lower is better).
    int split_rank() const;

    friend bool operator==(const RangeStatus&, const RangeStatus&) = default;
};

/// Verdict from the in-neighbourhood flag and the nearest distance: Present, else Distant up
/// to 1000 km, else (or for a NaN distance) Unlikely.
RangeStatus status_from(bool in_neighbourhood, double km);

/// The better of two member statuses: lower split rank, then strictly smaller distance (0 for
/// statuses without one; a NaN never wins). Ties keep `best`.
const RangeStatus& better_status(const RangeStatus& best, const RangeStatus& next);

/// Rescales (score, status) pairs in place: weight = max(score, 0) * factor, then each score
/// becomes weight / sum; when the sum is not finite or not above 0 the scores are left alone.
void reweight(std::vector<std::pair<float, RangeStatus>>& items);

/// Positions ordered by score (highest first, stable), cut into runs where a score is 0 or less
/// or the one before it is more than three times larger; inside a run a Present or Domestic
/// candidate climbs past others while its reweighted score is strictly greater.
std::vector<std::size_t> constrained_order(const std::vector<float>& scores, const std::vector<float>& reweighted,
                                           const std::vector<RangeStatus>& statuses);

} // namespace geo_prior
