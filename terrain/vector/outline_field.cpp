// Mask of the polygons and band-limited edge distances, folded into one byte per sample.
#include "terrain/vector/outline_field.hpp"

#include "terrain/vector/distance_band.hpp"
#include "terrain/vector/scanline.hpp"

#include <algorithm>
#include <cmath>

namespace terrain::vector {

std::optional<std::vector<std::uint8_t>> outline_field(std::span<const ProjectedPolygon> polygons,
                                                       std::uint32_t n, float band) {
    const std::size_t count = std::size_t{n} * n;
    std::vector<std::uint8_t> mask(count, 0);
    // Starting at band caps the result: samples no edge comes near keep exactly this value.
    std::vector<float> distance(count, band);
    bool inside = false;
    for (const ProjectedPolygon& polygon : polygons) {
        // Each polygon is filled on its own and only sets ones, so overlapping polygons unite;
        // filled even-odd together, their overlap would cancel out.
        for (const Span& s : spans(polygon, n)) {
            std::fill(mask.begin() + std::size_t{s.row} * n + s.begin,
                      mask.begin() + std::size_t{s.row} * n + s.end, 1);
            inside = true;
        }
        ring_distances(polygon, n, band, distance);
    }
    const bool near =
        std::any_of(distance.begin(), distance.end(), [&](float d) { return d < band; });
    // A grid wholly inside a polygon has no near edge but still gets a field.
    if (!inside && !near) return std::nullopt;
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // With band 4, deep inside gives 192 and far outside 64; an edge through the sample gives
        // 128. Clamping keeps the cast in range when the band exceeds 8.
        const float s = mask[i] ? distance[i] : -distance[i];
        out[i] =
            static_cast<std::uint8_t>(std::clamp(std::round(128.0f + 16.0f * s), 0.0f, 255.0f));
    }
    return out;
}

} // namespace terrain::vector
