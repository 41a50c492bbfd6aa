// The bare reference of the country lookup: the same outlines as prepared GEOS polygons under a
// GEOS STRtree; containment by the tree's query and a proper-containment test in index order,
// otherwise the tree's nearest polygon by exact distance (the point and its copy a turn away).
#pragma once

#include "core/geo/country_index.hpp"

#include <geos_c.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace bench_bed {

// Owns a GEOS context, the polygons, their prepared forms and the tree. The tree keeps plain
// pointers to the entries, so each entry has its own allocation and stays put when the vector
// grows. lookup() uses the context even though it is const, so one object must not serve two
// threads at once.
class GeosCountryIndex {
public:
    explicit GeosCountryIndex(const geo::GeoIndex& index) : ctx_(GEOS_init_r()) {
        const auto& features = index.features();
        for (std::size_t f = 0; f < features.size(); ++f)
            for (std::size_t i = 0; i < features[f].polygons.size(); ++i) {
                GEOSGeometry* polygon = polygon_of(features[f].polygons[i]);
                // A skipped outline gets no entry, but f and i still count positions in the source
                // index, so a result can be used directly in features().
                if (!polygon) continue;
                entries_.push_back(std::make_unique<Entry>(Entry{
                    static_cast<std::uint32_t>(f), static_cast<std::uint32_t>(i), polygon,
                    GEOSPrepare_r(ctx_, polygon)}));
            }
        // An STRtree is packed at its first query and takes no insertions after that, so all
        // entries go in here, before any lookup.
        tree_ = GEOSSTRtree_create_r(ctx_, 10);
        for (const auto& entry : entries_)
            GEOSSTRtree_insert_r(ctx_, tree_, entry->polygon, entry.get());
    }
    // The order matters: the tree refers to the entries, a prepared geometry refers to its
    // polygon, and each of these calls needs the context, which therefore goes last.
    ~GeosCountryIndex() {
        GEOSSTRtree_destroy_r(ctx_, tree_);
        for (const auto& entry : entries_) {
            GEOSPreparedGeom_destroy_r(ctx_, entry->prepared);
            GEOSGeom_destroy_r(ctx_, entry->polygon);
        }
        GEOS_finish_r(ctx_);
    }
    GeosCountryIndex(const GeosCountryIndex&) = delete;
    GeosCountryIndex& operator=(const GeosCountryIndex&) = delete;

    /// The position of the feature holding (or else nearest to) the point; -1 when none.
    long lookup(float lat, float lon) const {
        const double x = lon, y = lat;
        GEOSGeometry* point = GEOSGeom_createPointFromXY_r(ctx_, x, y);
        long found = holding(point);
        if (found < 0) {
            // Lets the nearest search reach across the 180th meridian. For a point at 179.5 and a
            // coast at -180 on the same latitude the plain distance is 359.5 degrees; the copy at
            // -180.5 is 0.5 away.
            GEOSGeometry* shifted = GEOSGeom_createPointFromXY_r(ctx_, x >= 0 ? x - 360 : x + 360, y);
            const Near a = nearest(point), b = nearest(shifted);
            // The shifted copy wins only when it is strictly nearer or the plain point found
            // nothing; a tie keeps the plain result. Both entries are null when the tree is empty,
            // which gives -1.
            const Near& best = b.entry && (!a.entry || b.distance < a.distance) ? b : a;
            found = best.entry ? static_cast<long>(best.entry->feature) : -1;
            GEOSGeom_destroy_r(ctx_, shifted);
        }
        GEOSGeom_destroy_r(ctx_, point);
        return found;
    }

private:
    struct Entry {
        std::uint32_t feature;
        std::uint32_t polygon_at;
        GEOSGeometry* polygon;
        const GEOSPreparedGeometry* prepared;
    };
    struct Near {
        const Entry* entry = nullptr;
        double distance = 0;
    };
    // Carries the context and the point through the void pointer of the GEOS callback, since a
    // lambda passed as a C function pointer cannot capture.
    struct Query {
        const GeosCountryIndex* self;
        const GEOSGeometry* point;
    };

    GEOSContextHandle_t ctx_;
    std::vector<std::unique_ptr<Entry>> entries_;
    GEOSSTRtree* tree_ = nullptr;

    // The returned ring takes over the coordinate sequence, so it is not destroyed here. Points
    // are copied as they stand: the outline must already repeat its first point at the end.
    GEOSGeometry* ring_of(const geo::Ring& ring) const {
        GEOSCoordSequence* seq =
            GEOSCoordSeq_create_r(ctx_, static_cast<unsigned>(ring.size()), 2);
        for (std::size_t i = 0; i < ring.size(); ++i)
            GEOSCoordSeq_setXY_r(ctx_, seq, static_cast<unsigned>(i), ring[i].x, ring[i].y);
        return GEOSGeom_createLinearRing_r(ctx_, seq);
    }
    // A closed ring needs at least four points, a triangle plus its repeated start. A shorter
    // exterior yields null, and a shorter hole is left out, so that area counts as filled. The
    // polygon takes over the shell and the holes.
    GEOSGeometry* polygon_of(const geo::Polygon& polygon) const {
        if (polygon.exterior.size() < 4) return nullptr;
        GEOSGeometry* shell = ring_of(polygon.exterior);
        std::vector<GEOSGeometry*> holes;
        for (const geo::Ring& hole : polygon.holes)
            if (hole.size() >= 4) holes.push_back(ring_of(hole));
        return GEOSGeom_createPolygon_r(ctx_, shell, holes.data(),
                                        static_cast<unsigned>(holes.size()));
    }

    long holding(const GEOSGeometry* point) const {
        std::vector<const Entry*> candidates;
        GEOSSTRtree_query_r(
            ctx_, tree_, point,
            [](void* item, void* out) {
                static_cast<std::vector<const Entry*>*>(out)->push_back(
                    static_cast<const Entry*>(item));
            },
            &candidates);
        // The tree returns envelope hits in no useful order. Sorting by feature and then polygon
        // makes the lowest feature win where outlines overlap.
        std::sort(candidates.begin(), candidates.end(), [](const Entry* a, const Entry* b) {
            return a->feature != b->feature ? a->feature < b->feature
                                            : a->polygon_at < b->polygon_at;
        });
        // Proper containment excludes the boundary, so a point exactly on a border falls through
        // to the nearest search. The comparison with 1 matters because GEOS reports an error as 2.
        for (const Entry* entry : candidates)
            if (GEOSPreparedContainsProperly_r(ctx_, entry->prepared, point) == 1)
                return entry->feature;
        return -1;
    }

    Near nearest(const GEOSGeometry* point) const {
        Query query{this, point};
        const void* item = GEOSSTRtree_nearest_generic_r(
            ctx_, tree_, point, point,
            [](const void* a, const void* b, double* distance, void* data) {
                const auto* q = static_cast<const Query*>(data);
                // The tree may pass the searched point as either argument, so the entry is
                // whichever one is not the point.
                const auto* entry = static_cast<const Entry*>(a == q->point ? b : a);
                return GEOSPreparedDistance_r(q->self->ctx_, entry->prepared, q->point,
                                              distance);
            },
            &query);
        if (!item) return {};
        Near near{static_cast<const Entry*>(item), 0};
        // The tree returns only the item, so the distance is computed once more for lookup() to
        // compare its two candidates. It is planar, in degrees.
        GEOSPreparedDistance_r(ctx_, near.entry->prepared, point, &near.distance);
        return near;
    }
};

} // namespace bench_bed
