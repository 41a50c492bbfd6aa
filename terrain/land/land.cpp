// Land mask and coast distance of a tile, then the raise of low land samples.
#include "terrain/land/land.hpp"

#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/vector/decimate.hpp"
#include "terrain/vector/distance_band.hpp"
#include "terrain/vector/scanline.hpp"

#include <algorithm>
#include <vector>

namespace terrain::land {

namespace {

// Lifts low samples on land, using a land mask and the distance to the nearest coast, both
// gathered over all nearby polygons before any height changes. The distance, positive on land and
// negative at sea, then decides between a height of 1 m, a ramp value and no change. The layer is
// requested through a callback, so a tile without low samples does not trigger its parsing.
constexpr std::uint32_t side = 145;
constexpr float coast_band = 3.0f;

// A NaN height fails both comparisons and therefore counts as not low.
bool low(float h) {
    return h >= -450.0f && h < 1.0f;
}

} // namespace

const ice::LayerIndex& index() {
    // Never destroyed: a warm-up thread may still be building it when the process ends.
    static auto* cell = new outlines::OnceCell<ice::LayerIndex>();
    return cell->get_or_init([] { return ice::build_layer(outlines::land_text()); });
}

void raise_depressions(tiles::GeoTile tile, std::span<float> heights, const LayerSource& source) {
    const std::size_t count = std::size_t{side} * side;
    if (heights.size() < count || std::none_of(heights.begin(), heights.begin() + count, low))
        return;
    const ice::LayerIndex& layer = source();
    const vector::GridTransform t = tiles::height_transform(tile);
    const vector::Bounds rect{t.west - 11 / t.scale, t.north - 139 / t.scale,
                              t.west + 139 / t.scale, t.north + 11 / t.scale};
    std::vector<std::uint8_t> mask(count, 0);
    // The starting value 3 stands for no coast nearby. That is enough, as everything from 2
    // samples inland gets the same height.
    std::vector<float> coast(count, coast_band);
    for (std::uint32_t item : layer.cells.query(rect)) {
        const ice::Polygon& polygon = layer.polygons[item];
        if (!vector::overlaps(polygon.bounds, rect)) continue;
        const auto rings = vector::project_rings(polygon.rings, t, 0.25f);
        for (const vector::Span& s : vector::spans(rings, side))
            std::fill(mask.begin() + std::size_t{s.row} * side + s.begin,
                      mask.begin() + std::size_t{s.row} * side + s.end, 1);
        vector::ring_distances(rings, side, coast_band, coast);
    }
    // Neighbours are tested against the original heights: a sample already raised to 1 m is no
    // longer low and would stop counting for the samples after it.
    const std::vector<float> before(heights.begin(), heights.begin() + count);
    auto signed_distance = [&](std::size_t i) { return mask[i] ? coast[i] : -coast[i]; };
    for (std::uint32_t r = 0; r < side; ++r)
        for (std::uint32_t c = 0; c < side; ++c) {
            const std::size_t i = std::size_t{r} * side + c;
            if (!low(before[i])) continue;
            // Distance 3 gives w = 2 and a height of 1 m, distance 1.4 gives the ramp value 0.4,
            // and distance 0 gives −1, which changes nothing.
            const float w = signed_distance(i) - 1.0f;
            if (w >= 1.0f) {
                heights[i] = 1.0f;
            } else if (w > -1.0f) {
                // The ramp applies only where the 3 × 3 block, the sample itself included, holds a
                // low sample at least 1 inland.
                bool inland_neighbour = false;
                for (std::uint32_t rr = r == 0 ? 0 : r - 1; rr <= std::min(r + 1, side - 1); ++rr)
                    for (std::uint32_t cc = c == 0 ? 0 : c - 1; cc <= std::min(c + 1, side - 1);
                         ++cc) {
                        const std::size_t j = std::size_t{rr} * side + cc;
                        inland_neighbour =
                            inland_neighbour || (low(before[j]) && signed_distance(j) >= 1.0f);
                    }
                if (inland_neighbour) heights[i] = w;
            }
        }
}

} // namespace terrain::land
