// Rings: the running integral of heights taken at equal steps around one latitude circle, for
// means over windows that may cross the start of the circle.
#pragma once

#include <span>
#include <vector>

namespace terrain::tiles {

class Ring {
public:
    /// The running sums of `heights`, one sample per step around the circle.
    explicit Ring(std::span<const float> heights);

    /// Integral from 0 to x (in samples) of the periodic step function whose value on [k, k + 1)
    /// is height k; x may be negative or exceed the period. An empty ring gives 0, a
    /// position that is not finite gives not-a-number.
    double cumulative(double x) const;

    /// Number of samples around the circle.
    std::size_t period() const { return sums_.size() - 1; }

private:
    std::vector<double> sums_; ///< entry k: sum of the first k heights
};

} // namespace terrain::tiles
