// Rings: running sums of a latitude circle and their periodic integral.
#include "terrain/tiles/ring.hpp"

#include <algorithm>
#include <cmath>

namespace terrain::tiles {

// Keeps running sums in double with a leading 0, so the integral over a stretch of the circle is
// the difference of two cumulative calls, however often it wraps.
Ring::Ring(std::span<const float> heights) {
    sums_.reserve(heights.size() + 1);
    sums_.push_back(0.0);
    for (float h : heights)
        sums_.push_back(sums_.back() + double(h));
}

double Ring::cumulative(double x) const {
    const std::size_t n = period();
    if (n == 0) return 0.0;
    if (!std::isfinite(x)) return std::nan("");
    const double period_samples = double(n);
    double turns = std::trunc(x / period_samples);
    double rest = x - period_samples * turns;
    // Truncation rounds towards zero: with 4 samples, x = -1 becomes turn -1, rest 3.
    if (rest < 0) {
        turns -= 1;
        rest += period_samples;
    }
    // Rounding can lift rest to n itself; the cap keeps k + 1 within the sums.
    std::size_t k = std::min(std::size_t(std::max(std::floor(rest), 0.0)), n - 1);
    return turns * sums_[n] + sums_[k] + (sums_[k + 1] - sums_[k]) * (rest - double(k));
}

} // namespace terrain::tiles
