// Border segments and their per-tile distance raster.
#include "terrain/borders/borders.hpp"

#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/vector/distance_band.hpp"
#include "terrain/vector/geojson_polygons.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace terrain::borders {

namespace {

// In pixels. It is both the reach of a line and the divisor that scales distances to bytes.
constexpr float band = 8.0f;

// Joins each usable position to the previous usable one. A malformed position is skipped without
// breaking the line, so A, bad, C gives the segment A–C; fewer than two usable positions add
// nothing.
void add_line(const nlohmann::json& line, bool other, std::vector<BorderSegment>& out) {
    if (!line.is_array()) return;
    bool have = false;
    vector::Point last;
    for (const auto& position : line) {
        if (!position.is_array() || position.size() < 2 || !position[0].is_number() ||
            !position[1].is_number())
            continue;
        vector::Point p{position[0].get<double>(), position[1].get<double>()};
        if (have) out.push_back({last, p, other});
        last = p;
        have = true;
    }
}

} // namespace

BorderIndex build_index(std::string_view geojson) {
    BorderIndex index;
    for (const auto& feature : vector::parse_features(geojson)) {
        if (!feature.is_object()) continue;
        auto geometry = feature.find("geometry");
        if (geometry == feature.end() || !geometry->is_object()) continue;
        auto type = geometry->find("type");
        auto coordinates = geometry->find("coordinates");
        if (type == geometry->end() || !type->is_string() || coordinates == geometry->end())
            continue;
        // A prefix test, so longer class names that begin with this word count as international
        // too.
        const bool other =
            !vector::text_property(feature, "FEATURECLA").starts_with("International");
        if (*type == "LineString") {
            add_line(*coordinates, other, index.segments);
        } else if (*type == "MultiLineString" && coordinates->is_array()) {
            for (const auto& line : *coordinates)
                add_line(line, other, index.segments);
        }
    }
    // The cells hold positions in `segments`, not copies, so the vector must keep its order once
    // this loop has run.
    for (std::size_t i = 0; i < index.segments.size(); ++i) {
        const BorderSegment& s = index.segments[i];
        // A segment may run in any direction, so the minimum and maximum of its ends give west,
        // south, east and north.
        const vector::Bounds bounds{std::fmin(s.a.lon, s.b.lon), std::fmin(s.a.lat, s.b.lat),
                                    std::fmax(s.a.lon, s.b.lon), std::fmax(s.a.lat, s.b.lat)};
        index.cells.insert(static_cast<std::uint32_t>(i), bounds);
    }
    return index;
}

const BorderIndex& index() {
    // Never destroyed: a warm-up thread may still be building it when the process ends.
    static auto* cell = new outlines::OnceCell<BorderIndex>();
    return cell->get_or_init([] { return build_index(); });
}

void warm() {
    (void)index();
}

std::vector<std::uint8_t> rasterize(tiles::GeoTile tile, const BorderIndex& lines) {
    constexpr std::uint32_t side = 256;
    // Two interleaved channels per pixel, filled with the full band: a pixel that no segment comes
    // near ends up as 255, and so does a whole tile without borders.
    std::vector<float> distance(std::size_t{side} * side * 2, band);
    const vector::GridTransform t = tiles::raster_transform(tile);
    // The tile's pixels 0 to 255 widened by the 8 pixel band on each side, hence -8 and 263. A
    // line just outside the tile still darkens its edge pixels; without the margin the raster
    // would break at tile seams. Rows grow southward, so the south edge is north minus 263 pixels.
    const vector::Bounds rect{t.west - 8 / t.scale, t.north - 263 / t.scale, t.west + 263 / t.scale,
                              t.north + 8 / t.scale};
    // The subtraction is done in double and only the small pixel offset is narrowed to float,
    // which keeps precision on deep tiles.
    auto project = [&](vector::Point p) {
        return vector::GridPoint{static_cast<float>((p.lon - t.west) * t.scale),
                                 static_cast<float>((t.north - p.lat) * t.scale)};
    };
    for (std::uint32_t item : lines.cells.query(rect)) {
        const BorderSegment& s = lines.segments[item];
        vector::distance_band(side, project(s.a), project(s.b), band, distance, s.other ? 1 : 0);
    }
    // For example, 2 pixels give 63.75, stored as 64, and 4 pixels give 127.5, stored as 128.
    std::vector<std::uint8_t> out(distance.size());
    for (std::size_t i = 0; i < distance.size(); ++i)
        out[i] = static_cast<std::uint8_t>(
            std::clamp(std::round(distance[i] / band * 255.0f), 0.0f, 255.0f));
    return out;
}

} // namespace terrain::borders
