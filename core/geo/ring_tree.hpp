// A long ring's edges grouped in runs of consecutive edges under a tree of rectangles, so that
// the side of a point and its distance to the ring read only the edges near it.
#pragma once

#include "core/geo/planar.hpp"

#include <cstdint>
#include <vector>

namespace geo {

/// The rectangles over one ring's edges. Edge k joins point k-1 to point k (edge 0 closes the
/// ring from its last point). Answers equal `ring_side` and the plain ring distance exactly;
/// the ring itself is passed to every query, the tree only holds rectangles.
class RingTree {
public:
    /// Rings shorter than this are read edge by edge; the tree would not pay.
    static constexpr std::size_t kMinPoints = 48;

    /// The tree over `ring`; empty (`built()` false) for a ring shorter than `kMinPoints`.
    explicit RingTree(const Ring& ring);

    bool built() const { return !levels_.empty(); }
    /// The side of `ring` that `p` lies on, as `ring_side` gives it.
    RingSide side(const Ring& ring, Point p) const;
    /// `ring_distance(ring, p)` when that is at most `bound` (the closing edge 0 is not measured,
    /// as there); otherwise some value above `bound`.
    double distance(const Ring& ring, Point p, double bound) const;

private:
    // levels_[0] holds one rectangle per run of kRun edges, each further level one per pair.
    static constexpr std::size_t kRun = 8;
    std::vector<std::vector<Rect>> levels_;

    bool side_of(const Ring& ring, Point p, std::size_t level, std::size_t node,
                 bool& inside) const;
    void distance_of(const Ring& ring, Point p, std::size_t level, std::size_t node,
                     double& best, double& limit2, double bound) const;
};

/// The smallest rectangle holding both.
Rect merged(const Rect& a, const Rect& b);

/// The squared distance from `p` to the rectangle (0 inside).
double rect_distance2(const Rect& rect, Point p);

/// `limit` squared, widened by a margin that covers the rounding of the squared distances, so
/// that a rectangle farther than it can safely be passed over.
double widened_square(double limit);

} // namespace geo
