// The edge tree of a long ring: built once per ring, then read for sides and distances.
#include "core/geo/ring_tree.hpp"

#include "core/geo/segment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace geo {
namespace {

// Far beyond the rounding of coordinates within a few hundred degrees, far below the table's
// thousandth of a degree: rectangles nearer than this to a limit are always read.
constexpr double kRectMargin = 1e-9;

Point edge_start(const Ring& ring, std::size_t k) {
    return ring[k == 0 ? ring.size() - 1 : k - 1];
}

} // namespace

Rect merged(const Rect& a, const Rect& b) {
    return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
            std::max(a.max_y, b.max_y)};
}

double rect_distance2(const Rect& rect, Point p) {
    const double dx = std::max({rect.min_x - p.x, 0.0, p.x - rect.max_x});
    const double dy = std::max({rect.min_y - p.y, 0.0, p.y - rect.max_y});
    return dx * dx + dy * dy;
}

double widened_square(double limit) {
    if (!std::isfinite(limit)) return std::numeric_limits<double>::infinity();
    const double widened = limit + kRectMargin + limit * 1e-12;
    return widened * widened;
}

RingTree::RingTree(const Ring& ring) {
    if (ring.size() < kMinPoints) return;
    const std::size_t edges = ring.size();
    std::vector<Rect> runs;
    runs.reserve((edges + kRun - 1) / kRun);
    for (std::size_t first = 0; first < edges; first += kRun) {
        const Point a = edge_start(ring, first);
        Rect rect{a.x, a.y, a.x, a.y};
        for (std::size_t k = first; k < std::min(first + kRun, edges); ++k)
            rect = merged(rect, {ring[k].x, ring[k].y, ring[k].x, ring[k].y});
        runs.push_back(rect);
    }
    levels_.push_back(std::move(runs));
    while (levels_.back().size() > 1) {
        const std::vector<Rect>& below = levels_.back();
        std::vector<Rect> above;
        above.reserve((below.size() + 1) / 2);
        for (std::size_t i = 0; i < below.size(); i += 2)
            above.push_back(i + 1 < below.size() ? merged(below[i], below[i + 1]) : below[i]);
        levels_.push_back(std::move(above));
    }
}

RingSide RingTree::side(const Ring& ring, Point p) const {
    bool inside = false;
    if (side_of(ring, p, levels_.size() - 1, 0, inside)) return RingSide::boundary;
    return inside ? RingSide::inside : RingSide::outside;
}

// True when `p` lies on an edge under the node; otherwise flips `inside` once per crossing.
// Only edges whose rectangle spans p.y and reaches p.x can touch the point or cross its ray.
bool RingTree::side_of(const Ring& ring, Point p, std::size_t level, std::size_t node,
                       bool& inside) const {
    const Rect& rect = levels_[level][node];
    if (p.y < rect.min_y || p.y > rect.max_y || rect.max_x < p.x - kRectMargin) return false;
    if (level > 0) {
        const std::size_t child = node * 2;
        if (side_of(ring, p, level - 1, child, inside)) return true;
        return child + 1 < levels_[level - 1].size() &&
               side_of(ring, p, level - 1, child + 1, inside);
    }
    const std::size_t first = node * kRun;
    for (std::size_t k = first; k < std::min(first + kRun, ring.size()); ++k) {
        const Point a = edge_start(ring, k);
        if (on_segment(p, a, ring[k])) return true;
        if (crosses_ray(p, a, ring[k])) inside = !inside;
    }
    return false;
}

double RingTree::distance(const Ring& ring, Point p, double bound) const {
    double best = std::numeric_limits<double>::infinity();
    double limit2 = widened_square(bound);
    distance_of(ring, p, levels_.size() - 1, 0, best, limit2, bound);
    return best;
}

// Reads the nearer child first so that `best` shrinks early. A rectangle or an edge is passed
// over only when it lies beyond the widened limit, so the nearest edge is always measured, with
// the same function as the plain walk.
void RingTree::distance_of(const Ring& ring, Point p, std::size_t level, std::size_t node,
                           double& best, double& limit2, double bound) const {
    if (level > 0) {
        const std::vector<Rect>& below = levels_[level - 1];
        std::size_t near = node * 2;
        std::size_t far = near + 1;
        if (far >= below.size()) {
            if (rect_distance2(below[near], p) <= limit2)
                distance_of(ring, p, level - 1, near, best, limit2, bound);
            return;
        }
        double near2 = rect_distance2(below[near], p);
        double far2 = rect_distance2(below[far], p);
        if (far2 < near2) {
            std::swap(near, far);
            std::swap(near2, far2);
        }
        if (near2 <= limit2) distance_of(ring, p, level - 1, near, best, limit2, bound);
        if (far2 <= limit2) distance_of(ring, p, level - 1, far, best, limit2, bound);
        return;
    }
    const std::size_t first = node * kRun;
    for (std::size_t k = std::max<std::size_t>(first, 1); k < std::min(first + kRun, ring.size());
         ++k) {
        if (segment_distance2(p, ring[k - 1], ring[k]) > limit2) continue;
        const double d = segment_distance(p, ring[k - 1], ring[k]);
        if (d < best) {
            best = d;
            limit2 = widened_square(std::min(best, bound));
        }
    }
}

} // namespace geo
