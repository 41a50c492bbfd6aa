// Planar geometry of the country outlines: rectangles, rings and polygons in degrees (x is the
// longitude, y the latitude), the position of a point relative to a ring and distances.
#pragma once

#include <optional>
#include <vector>

namespace geo {

struct Point {
    double x = 0;
    double y = 0;
};

/// A closed list of points (the last repeats the first).
using Ring = std::vector<Point>;

/// One exterior ring and its holes.
struct Polygon {
    Ring exterior;
    std::vector<Ring> holes;
};

/// Bounding rectangle, bounds inclusive.
struct Rect {
    double min_x = 0;
    double min_y = 0;
    double max_x = 0;
    double max_y = 0;

    bool contains(Point p) const {
        return p.x >= min_x && p.x <= max_x && p.y >= min_y && p.y <= max_y;
    }
    /// 0 inside, else the hypotenuse of the amounts by which `p` lies outside in x and in y.
    double distance(Point p) const;
};

/// Where a point lies relative to a ring.
enum class RingSide { inside, outside, boundary };

/// The rectangle of `points`; nothing when there are none.
std::optional<Rect> bounds_of(const std::vector<Point>& points);

/// The side of `ring` that `p` lies on (an empty ring has every point outside).
RingSide ring_side(const Ring& ring, Point p);

/// The distance from `p` to the nearest edge of `ring` (infinite for an empty ring).
double ring_distance(const Ring& ring, Point p);

/// Whether `p` lies strictly inside the exterior ring and strictly outside every hole.
bool polygon_holds(const Polygon& polygon, Point p);

/// The planar distance from `p` to the polygon's area: 0 inside it or on a ring, else the
/// distance to the nearest ring segment.
double polygon_distance(const Polygon& polygon, Point p);

/// The absolute planar area (square degrees) of the exterior less its holes.
double polygon_area(const Polygon& polygon);

/// A point guaranteed to lie inside the polygon (the standard interior point of an areal
/// geometry); nothing for an empty or degenerate polygon.
std::optional<Point> interior_point(const Polygon& polygon);

} // namespace geo
