// The two segment primitives that the point-in-ring and point-to-ring tests share, inline so that
// the indexed and the plain walks compute the very same values.
#pragma once

#include "core/geo/planar.hpp"

#include <algorithm>
#include <cmath>

namespace geo {

/// The offset from the point of the segment from `a` to `b` nearest to `p`, to `p`.
inline Point segment_offset(Point p, Point a, Point b) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = 0;
    if (length2 > 0) t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
    return {p.x - (a.x + t * dx), p.y - (a.y + t * dy)};
}

/// The planar distance from `p` to the segment from `a` to `b`.
inline double segment_distance(Point p, Point a, Point b) {
    const Point offset = segment_offset(p, a, b);
    return std::hypot(offset.x, offset.y);
}

/// The squared planar distance from `p` to the segment, without the square root: a cheap bound.
inline double segment_distance2(Point p, Point a, Point b) {
    const Point offset = segment_offset(p, a, b);
    return offset.x * offset.x + offset.y * offset.y;
}

/// Whether `p` lies exactly on the segment from `a` to `b`.
inline bool on_segment(Point p, Point a, Point b) {
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross != 0) return false;
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y) &&
           p.y <= std::max(a.y, b.y);
}

/// Whether the edge from `a` to `b` crosses the ray from `p` towards larger x; half-open on y so
/// that a vertex on the ray is counted once.
inline bool crosses_ray(Point p, Point a, Point b) {
    if ((b.y > p.y) == (a.y > p.y)) return false;
    const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
    return p.x < x;
}

} // namespace geo
