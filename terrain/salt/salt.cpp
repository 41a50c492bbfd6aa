// Salt flats: two readers over the playa and lake layers, one index, the salt raster.
#include "terrain/salt/salt.hpp"

#include "terrain/lakes/lakes.hpp"
#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/vector/decimate.hpp"
#include "terrain/vector/geojson_polygons.hpp"
#include "terrain/vector/outline_field.hpp"

#include <nlohmann/json.hpp>

namespace terrain::salt {

// Collects salt flats from two GeoJSON texts and draws those near a tile. flats_from reads one
// text, keeping alkaline features only if lakes::is_salt_pan accepts their class and first point;
// the test for empty rings must precede that look at the first point. build_index joins both
// lists, index keeps the result for the process, and rasterize queries it for each tile.
std::vector<SaltFlat> flats_from(std::string_view geojson, Reader reader) {
    std::vector<SaltFlat> out;
    for (const auto& feature : vector::parse_features(geojson)) {
        SaltFlat flat;
        flat.rings = vector::feature_rings(feature);
        if (flat.rings.empty()) continue;
        if (reader == Reader::alkaline) {
            const vector::Point first = flat.rings.front().front();
            if (!lakes::is_salt_pan(vector::text_property(feature, "featurecla"), first.lon,
                                    first.lat))
                continue;
        }
        flat.name = vector::text_property(feature, "name");
        flat.bounds = vector::ring_bounds(flat.rings);
        out.push_back(std::move(flat));
    }
    return out;
}

SaltIndex build_index(std::string_view playas, std::string_view lakes) {
    SaltIndex index{flats_from(playas, Reader::playa), {}};
    for (auto& flat : flats_from(lakes, Reader::alkaline))
        index.flats.push_back(std::move(flat));
    // A flat's position in the vector is its number in the cell index, so flats must not be
    // reordered or removed afterwards. With 3 playas and 2 alkaline lakes, the lakes are 3 and 4.
    for (std::size_t i = 0; i < index.flats.size(); ++i)
        index.cells.insert(static_cast<std::uint32_t>(i), index.flats[i].bounds);
    return index;
}

const SaltIndex& index() {
    // Never destroyed: a warm-up thread may still be building it when the process ends.
    static auto* cell = new outlines::OnceCell<SaltIndex>();
    return cell->get_or_init(
        [] { return build_index(outlines::playas_text(), outlines::lakes_text()); });
}

void warm() {
    (void)index();
}

std::optional<std::vector<std::uint8_t>> rasterize(tiles::GeoTile tile, const SaltIndex& flats) {
    const vector::GridTransform t = tiles::raster_transform(tile);
    // The tile's pixels 0 to 255 widened by the 8-pixel band, hence -8 to 263. At a scale of 32,
    // that is from 0.25 west of the tile's edge to 8.21875 east of it.
    const vector::Bounds rect{t.west - 8 / t.scale, t.north - 263 / t.scale, t.west + 263 / t.scale,
                              t.north + 8 / t.scale};
    std::vector<vector::ProjectedPolygon> polygons;
    for (std::uint32_t item : flats.cells.query(rect)) {
        const SaltFlat& flat = flats.flats[item];
        if (!vector::overlaps(flat.bounds, rect)) continue;
        polygons.push_back(vector::project_rings(flat.rings, t, 0.5f));
    }
    // No raster, rather than one of zeros, lets water_channels leave out the water block when
    // lakes are absent too.
    if (polygons.empty()) return std::nullopt;
    // Side 256 must match the payload's RASTER_SIDE, because water_channels pairs lake and salt
    // bytes by position.
    return vector::outline_field(polygons, 256, 8.0f);
}

} // namespace terrain::salt
