// Rectangles, point-in-ring positions, point-to-polygon distances and areas in plane degrees.
#include "core/geo/planar.hpp"

#include "core/geo/segment.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace geo {
namespace {

// Measures rings and polygons by walking their edges. ring_side is the base of polygon_holds and
// polygon_distance, which apply it to the exterior first and then to the holes. It joins the last
// point to the first itself, whereas ring_distance and the shoelace sum in ring_area start at the
// second point and rely on the ring repeating its first point at the end. ring_area drops the
// sign, so the winding direction does not matter.
double ring_area(const Ring& ring) {
    double twice = 0;
    for (std::size_t i = 1; i < ring.size(); ++i)
        twice += ring[i - 1].x * ring[i].y - ring[i].x * ring[i - 1].y;
    return std::abs(twice) / 2;
}

} // namespace

double ring_distance(const Ring& ring, Point p) {
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t i = 1; i < ring.size(); ++i)
        best = std::min(best, segment_distance(p, ring[i - 1], ring[i]));
    // A single point has no edge to measure, so the distance to the point itself is used.
    if (ring.size() == 1) best = std::hypot(p.x - ring[0].x, p.y - ring[0].y);
    return best;
}

double Rect::distance(Point p) const {
    // At most one outer term is positive: for x from 10 to 20, p.x = 23 gives max(-13, 0, 3) = 3.
    const double dx = std::max({min_x - p.x, 0.0, p.x - max_x});
    const double dy = std::max({min_y - p.y, 0.0, p.y - max_y});
    return std::hypot(dx, dy);
}

std::optional<Rect> bounds_of(const std::vector<Point>& points) {
    if (points.empty()) return std::nullopt;
    // Starts from a real point, since a rectangle starting at zeros would stretch to the origin.
    Rect rect{points[0].x, points[0].y, points[0].x, points[0].y};
    for (const Point& p : points) {
        rect.min_x = std::min(rect.min_x, p.x);
        rect.min_y = std::min(rect.min_y, p.y);
        rect.max_x = std::max(rect.max_x, p.x);
        rect.max_y = std::max(rect.max_y, p.y);
    }
    return rect;
}

RingSide ring_side(const Ring& ring, Point p) {
    if (ring.empty()) return RingSide::outside;
    bool inside = false;
    const std::size_t n = ring.size();
    // j trails i by one, so the first edge runs from the last point to the first; in a closed ring
    // it has no length and crosses nothing.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point a = ring[j];
        const Point b = ring[i];
        if (on_segment(p, a, b)) return RingSide::boundary;
        // An odd number of crossings means inside. The boundary test has to come first, because a
        // crossing count cannot report a point on the edge.
        if (crosses_ray(p, a, b)) inside = !inside;
    }
    return inside ? RingSide::inside : RingSide::outside;
}

bool polygon_holds(const Polygon& polygon, Point p) {
    if (ring_side(polygon.exterior, p) != RingSide::inside) return false;
    // A point on a hole's edge is not held, although polygon_distance gives 0 for it.
    for (const Ring& hole : polygon.holes)
        if (ring_side(hole, p) != RingSide::outside) return false;
    return true;
}

double polygon_distance(const Polygon& polygon, Point p) {
    if (polygon.exterior.empty()) return std::numeric_limits<double>::infinity();
    const RingSide outer = ring_side(polygon.exterior, p);
    if (outer == RingSide::boundary) return 0;
    if (outer == RingSide::inside) {
        // Inside the exterior: the area holds the point unless a hole does.
        double best = std::numeric_limits<double>::infinity();
        for (const Ring& hole : polygon.holes) {
            const RingSide side = ring_side(hole, p);
            if (side == RingSide::boundary) return 0;
            if (side == RingSide::inside) best = std::min(best, ring_distance(hole, p));
        }
        // Still infinite means that no hole contains the point, so it lies in the area itself.
        return std::isinf(best) ? 0 : best;
    }
    return ring_distance(polygon.exterior, p);
}

double polygon_area(const Polygon& polygon) {
    double area = ring_area(polygon.exterior);
    for (const Ring& hole : polygon.holes)
        area -= ring_area(hole);
    return std::abs(area);
}

} // namespace geo
