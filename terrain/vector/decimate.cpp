// Projection with thinning: a quarter sample or half a pixel is below what a tile can show.
#include "terrain/vector/decimate.hpp"

#include <cmath>

namespace terrain::vector {

ProjectedRing decimate(const Ring& ring, const GridTransform& transform, float tolerance) {
    return decimate(ring, transform, tolerance, 0.0);
}

ProjectedRing decimate(const Ring& ring, const GridTransform& t, float tolerance,
                       double lon_shift) {
    ProjectedRing out;
    if (ring.empty()) return out;
    // Follows every projected point, thinned or not, so the ring's true end is still known after
    // the loop.
    GridPoint last{};
    for (std::size_t i = 0; i < ring.size(); ++i) {
        // The sum is done in double and narrowed only at the end; latitude is subtracted from
        // north because y grows southward.
        GridPoint p{static_cast<float>(t.offset + t.scale * (ring[i].lon + lon_shift - t.west)),
                    static_cast<float>(t.offset + t.scale * (t.north - ring[i].lat))};
        last = p;
        if (out.empty()) {
            out.push_back(p);
            continue;
        }
        // Measured from the last kept point, not the previous one, so small steps add up: with
        // tolerance 0.5, x values 0, 0.3, 0.6 keep 0 and 0.6. The reference is not used after
        // push_back, which may move the storage.
        const GridPoint& kept = out.back();
        // fmax lets |Δx| decide alone when |Δy| is NaN.
        if (std::fmax(std::fabs(p.x - kept.x), std::fabs(p.y - kept.y)) >= tolerance)
            out.push_back(p);
    }
    const GridPoint& kept = out.back();
    // Restores a thinned end point, so a closed ring stays closed.
    if (last.x != kept.x || last.y != kept.y) out.push_back(last);
    return out;
}

std::vector<ProjectedRing> project_rings(std::span<const Ring> rings,
                                         const GridTransform& transform, float tolerance,
                                         double lon_shift) {
    std::vector<ProjectedRing> out;
    out.reserve(rings.size());
    for (const Ring& ring : rings)
        out.push_back(decimate(ring, transform, tolerance, lon_shift));
    return out;
}

} // namespace terrain::vector
