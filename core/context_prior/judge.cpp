// Verdicts of the context prior: candidates whose range misses the region lose weight.
#include "core/context_prior/context_prior.hpp"

#include "core/geo_prior/range_status.hpp"

#include <cmath>

namespace context_prior {

// Re-weights the candidates of the zones that `context_of` left open, by whether their range
// touches the region. Each such zone's scores become normalised weights, from which
// geo_prior::constrained_order makes a new order. A verdict is stored only when that order puts
// another candidate first; verdicts keep the indices of the zones.
std::pair<std::optional<Context>, std::vector<std::optional<Verdict>>> judge(const std::vector<Zone>& zones,
                                                                             const RangeSource& ranges) {
    std::vector<std::optional<Verdict>> verdicts(zones.size());
    auto found = context_of(zones, ranges);
    if (!found) return {std::nullopt, std::move(verdicts)};

    using geo_prior::RangeStatus;
    // At strength 0.5 a range outside the region multiplies the score by 0.667 and an unknown
    // range by 0.816; at strength 1 by 0.5 and 0.707.
    const float p = 1.0f + found->context.strength;
    const double unlikely_factor = static_cast<double>(1.0f / p);
    const double no_range_factor = static_cast<double>(1.0f / std::sqrt(p));
    for (std::size_t i = 0; i < zones.size(); ++i) {
        const auto& cands = zones[i].cands;
        if (found->fixed[i] || cands.size() < 2) continue;
        std::vector<RangeStatus> statuses;
        std::vector<double> weights;
        std::vector<float> scores;
        double total = -0.0;
        for (const auto& cand : cands) {
            const Range* range = ranges.range(cand.name);
            RangeStatus status = RangeStatus::no_range();
            double factor = no_range_factor;
            // An empty range counts as unknown, not as outside the region.
            if (range && !range->cells.empty()) {
                bool inside = false;
                // All cells are tried, not just the core, so one thinly populated cell is enough.
                for (std::int32_t key : range->cells)
                    if (found->region.contains(key)) {
                        inside = true;
                        break;
                    }
                status = inside ? RangeStatus::present(0.0) : RangeStatus::unlikely(0.0);
                factor = inside ? 1.0 : unlikely_factor;
            }
            const double score = std::isnan(cand.score) ? 0.0 : std::max(static_cast<double>(cand.score), 0.0);
            weights.push_back(factor * score);
            total += weights.back();
            statuses.push_back(status);
            scores.push_back(cand.score);
        }
        // Without a positive finite total the weights cannot be normalised, and the zone keeps its
        // order.
        if (!std::isfinite(total) || !(total > 0.0)) continue;
        std::vector<float> normalised;
        for (double w : weights) normalised.push_back(static_cast<float>(w / total));
        auto order = geo_prior::constrained_order(scores, normalised, statuses);
        if (order.empty() || order.front() == 0) continue;
        Verdict verdict;
        for (std::size_t k : order) verdict.probs.push_back(normalised[k]);
        verdict.order = std::move(order);
        verdicts[i] = std::move(verdict);
    }
    return {std::move(found->context), std::move(verdicts)};
}

} // namespace context_prior
