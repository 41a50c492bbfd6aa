// The interior point of a polygon, computed by GEOS (the construction is subtle enough that
// a well-tested library is the safer source).
#include "core/geo/planar.hpp"

#include <geos_c.h>

#include <memory>

namespace geo {
namespace {

struct Context {
    GEOSContextHandle_t handle = GEOS_init_r();
    ~Context() { GEOS_finish_r(handle); }
};

GEOSGeometry* ring_geometry(GEOSContextHandle_t ctx, const Ring& ring) {
    GEOSCoordSequence* seq = GEOSCoordSeq_create_r(ctx, static_cast<unsigned>(ring.size()), 2);
    if (!seq) return nullptr;
    for (std::size_t i = 0; i < ring.size(); ++i)
        GEOSCoordSeq_setXY_r(ctx, seq, static_cast<unsigned>(i), ring[i].x, ring[i].y);
    // Takes the sequence (also when it fails).
    return GEOSGeom_createLinearRing_r(ctx, seq);
}

} // namespace

std::optional<Point> interior_point(const Polygon& polygon) {
    if (polygon.exterior.size() < 4) return std::nullopt;
    Context context;
    GEOSContextHandle_t ctx = context.handle;
    if (!ctx) return std::nullopt;
    GEOSGeometry* shell = ring_geometry(ctx, polygon.exterior);
    if (!shell) return std::nullopt;
    std::vector<GEOSGeometry*> holes;
    for (const Ring& hole : polygon.holes) {
        if (hole.size() < 4) continue;
        if (GEOSGeometry* ring = ring_geometry(ctx, hole)) holes.push_back(ring);
    }
    // Takes the shell and the holes.
    GEOSGeometry* area =
        GEOSGeom_createPolygon_r(ctx, shell, holes.data(), static_cast<unsigned>(holes.size()));
    if (!area) return std::nullopt;
    auto drop = [ctx](GEOSGeometry* g) { GEOSGeom_destroy_r(ctx, g); };
    std::unique_ptr<GEOSGeometry, decltype(drop)> owned(area, drop);
    std::unique_ptr<GEOSGeometry, decltype(drop)> point(GEOSPointOnSurface_r(ctx, area), drop);
    if (!point || GEOSisEmpty_r(ctx, point.get()) != 0) return std::nullopt;
    double x = 0, y = 0;
    if (GEOSGeomGetX_r(ctx, point.get(), &x) != 1 || GEOSGeomGetY_r(ctx, point.get(), &y) != 1)
        return std::nullopt;
    return Point{x, y};
}

} // namespace geo
