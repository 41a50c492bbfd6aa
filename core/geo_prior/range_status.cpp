// Range verdict properties, reweighting and the constrained reordering of candidates.
#include "core/geo_prior/range_status.hpp"

#include <cassert>
#include <cmath>

namespace geo_prior {

// Derives labels, factors and ranks from a range verdict and applies them to candidate lists.
// status_from makes the verdict from a distance, factor feeds reweight, and split_rank feeds
// better_status. reweight overwrites its scores in place, while constrained_order reads both
// original and reweighted scores, so a caller must keep the originals. Its three lists share one
// index per candidate, and it returns positions without moving any entry.
std::optional<std::string_view> RangeStatus::badge() const {
    switch (kind) {
    case Kind::Present: return "present";
    case Kind::Distant: return "distant";
    case Kind::Unlikely: return "unlikely";
    case Kind::Domestic: return "domestic";
    case Kind::NoRange: break;
    }
    return std::nullopt;
}

bool RangeStatus::has_distance() const {
    return kind == Kind::Present || kind == Kind::Distant || kind == Kind::Unlikely;
}

double RangeStatus::factor() const {
    switch (kind) {
    case Kind::Present:
    case Kind::Domestic: return 1.0;
    case Kind::Distant:
    // The division is done in single precision and then widened; 1.0 / 3.0 in double would give a
    // slightly different value.
    case Kind::Unlikely: return static_cast<double>(1.0f / 3.0f);
    case Kind::NoRange: break;
    }
    // About 0.577, so an unknown range costs less than a distant one here, although split_rank
    // places it last.
    return static_cast<double>(static_cast<float>(1.0 / std::sqrt(3.0)));
}

int RangeStatus::split_rank() const {
    switch (kind) {
    case Kind::Present:
    case Kind::Domestic: return 0;
    case Kind::Distant: return 1;
    case Kind::Unlikely: return 2;
    case Kind::NoRange: break;
    }
    return 3;
}

RangeStatus status_from(bool in_neighbourhood, double km) {
    if (in_neighbourhood) return RangeStatus::present(km);
    // A NaN distance fails this comparison and falls through to Unlikely.
    if (km <= 1000.0) return RangeStatus::distant(km);
    return RangeStatus::unlikely(km);
}

const RangeStatus& better_status(const RangeStatus& best, const RangeStatus& next) {
    // Rank outweighs distance: a Present at 90 km beats a Distant at 80 km. The result refers to
    // one of the arguments, so it must not outlive them.
    if (next.split_rank() != best.split_rank()) return next.split_rank() < best.split_rank() ? next : best;
    const double best_km = best.has_distance() ? best.km : 0.0;
    const double next_km = next.has_distance() ? next.km : 0.0;
    return next_km < best_km ? next : best;
}

void reweight(std::vector<std::pair<float, RangeStatus>>& items) {
    std::vector<double> weights;
    weights.reserve(items.size());
    double sum = -0.0;
    for (const auto& [score, status] : items) {
        // NaN and negative scores weigh nothing. For example, 0.6 Distant and 0.3 Present weigh
        // 0.2 and 0.3, which become 0.4 and 0.6.
        const double s = std::isnan(score) ? 0.0 : std::max(static_cast<double>(score), 0.0);
        weights.push_back(s * status.factor());
        sum += weights.back();
    }
    // Leaves before the first write, so the list is never half rescaled. This also covers an empty
    // list and one whose scores are all 0.
    if (!std::isfinite(sum) || !(sum > 0.0)) return;
    for (std::size_t i = 0; i < items.size(); ++i) items[i].first = static_cast<float>(weights[i] / sum);
}

std::vector<std::size_t> constrained_order(const std::vector<float>& scores, const std::vector<float>& reweighted,
                                           const std::vector<RangeStatus>& statuses) {
    assert(reweighted.size() == scores.size() && statuses.size() == scores.size() && "one entry per candidate");
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        // Stable insertion: moves ahead only past a strictly lower score (a NaN compares equal).
        std::size_t j = order.size();
        order.push_back(i);
        while (j > 0 && scores[order[j - 1]] < scores[i]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = i;
    }
    // Runs are cut on the sorted order, before anything moves.
    std::vector<bool> cut_before(order.size(), false);
    for (std::size_t pos = 1; pos < order.size(); ++pos) {
        const float before = scores[order[pos - 1]];
        const float here = scores[order[pos]];
        // Testing for 0 or less first keeps the division away from a zero score. 0.8 before 0.2 is
        // a ratio of 4 and cuts; 0.5 before 0.2 is 2.5 and does not.
        cut_before[pos] = here <= 0.0f || before / here > 3.0f;
    }
    const auto climbs = [&](std::size_t who) {
        const auto kind = statuses[who].kind;
        return kind == RangeStatus::Kind::Present || kind == RangeStatus::Kind::Domestic;
    };
    std::size_t run_start = 0;
    for (std::size_t pos = 0; pos < order.size(); ++pos) {
        if (cut_before[pos]) run_start = pos;
        std::size_t j = pos;
        // Only the climber's own kind is tested; the one it passes may be of any kind. Scores of
        // 0.5 Distant and 0.4 Present reweight to about 0.29 and 0.71, so the second moves ahead.
        // The climb ends at the first candidate it does not beat, or at the start of the run.
        while (j > run_start && climbs(order[j]) && reweighted[order[j]] > reweighted[order[j - 1]]) {
            std::swap(order[j], order[j - 1]);
            --j;
        }
    }
    return order;
}

} // namespace geo_prior
