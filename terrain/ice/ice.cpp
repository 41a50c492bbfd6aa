// Ice weights of a tile: coverage from the indexed polygons, then a separable box blur.
#include "terrain/ice/ice.hpp"

#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/vector/decimate.hpp"
#include "terrain/vector/scanline.hpp"

#include <algorithm>

namespace terrain::ice {

namespace {

// Turns ice polygons into a smooth weight per height sample. surface_weights marks covered samples
// with 1 on one shared grid, then passes that grid through box_blur twice, along the rows and
// along the columns. By default the polygons come from index(), which parses them on first use and
// then shares them read-only.
constexpr std::size_t side = 145;

} // namespace

const LayerIndex& index() {
    // Never destroyed: a warm-up thread may still be building it when the process ends.
    static auto* cell = new outlines::OnceCell<LayerIndex>();
    return cell->get_or_init([] { return build_layer(outlines::ice_text()); });
}

std::optional<std::vector<float>> surface_weights(tiles::GeoTile tile, const LayerIndex& layer) {
    const vector::GridTransform t = tiles::height_transform(tile);
    const vector::Bounds rect{t.west - 10 / t.scale, t.north - 138 / t.scale,
                              t.west + 138 / t.scale, t.north + 10 / t.scale};
    std::vector<float> coverage(side * side, 0.0f);
    vector::ScanTarget target{coverage, 1.0f, false};
    // The tile is looked up again a whole turn away: one reaching from 179° to 181° is searched as
    // −181° to −179° at shift 360, so ice stored just east of −180° is found too.
    for (double shift : {0.0, 360.0, -360.0}) {
        const vector::Bounds shifted{rect.min_lon - shift, rect.min_lat, rect.max_lon - shift,
                                     rect.max_lat};
        const vector::Bounds query{std::max(shifted.min_lon, -180.0), shifted.min_lat,
                                   std::min(shifted.max_lon, 180.0), shifted.max_lat};
        for (std::uint32_t item : layer.cells.query(query)) {
            const Polygon& polygon = layer.polygons[item];
            if (!vector::overlaps(polygon.bounds, shifted)) continue;
            vector::scanline(vector::project_rings(polygon.rings, t, 0.25f, shift), side, target);
        }
    }
    if (!target.touched) return std::nullopt;
    // Step 1 with stride 145 follows the rows; swapping the two follows the columns. A lone
    // covered sample away from the edges ends as 1/25 = 0.04 over its 5 × 5 surroundings.
    auto rows = box_blur(coverage, coverage.size(), 1, side);
    return box_blur(rows, rows.size(), side, 1);
}

std::vector<float> box_blur(std::span<const float> values, std::size_t count, std::size_t step,
                            std::size_t stride) {
    std::vector<float> out(count, 0.0f);
    auto at = [&](std::size_t i) { return i < values.size() ? values[i] : 0.0f; };
    for (std::size_t line = 0; line < side; ++line) {
        const std::size_t start = line * stride;
        for (std::size_t j = 0; j < side; ++j) {
            float sum = 0;
            for (int k = -2; k <= 2; ++k) {
                // Computed as int because j + k can be negative before the clamp. At j = 0 the
                // positions are 0, 0, 0, 1, 2, so the divisor stays 5.
                const auto pos = static_cast<std::size_t>(
                    std::clamp(static_cast<int>(j) + k, 0, static_cast<int>(side) - 1));
                sum += at(start + pos * step);
            }
            const std::size_t target = start + j * step;
            if (target < count) out[target] = sum / 5.0f;
        }
    }
    return out;
}

} // namespace terrain::ice
