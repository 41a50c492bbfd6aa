// Lake layer: parsing, level join, index, flattening of heights and the lake raster.
#include "terrain/lakes/lakes.hpp"

#include "terrain/outlines/once_cell.hpp"
#include "terrain/outlines/outline_texts.hpp"
#include "terrain/vector/decimate.hpp"
#include "terrain/vector/geojson_polygons.hpp"
#include "terrain/vector/outline_field.hpp"
#include "terrain/vector/scanline.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace terrain::lakes {

namespace {

// Reads lakes from GeoJSON, joins water levels to them by id and indexes them by bounds. For a
// tile, lakes_on picks the nearby lakes and projects their rings; flatten uses these to write
// water levels into the height grid, and rasterize to draw the lake raster. Both take the shared
// index() by default, which is built on first use and only read afterwards. Lakes without a level
// stay in the index: flatten passes over them, but rasterize still draws them.
constexpr std::uint32_t side = 145;

/// A non-negative whole JSON number as an id.
std::optional<std::uint64_t> whole_id(const nlohmann::json& value) {
    // Tested first so that ids above the int64_t range are kept. A signed value passes below only
    // if it is not negative, and a fraction type such as 7.0 gives no id.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

} // namespace

std::unordered_map<std::uint64_t, float> parse_levels(std::string_view text) {
    std::unordered_map<std::uint64_t, float> out;
    // With exceptions turned off, a syntax error yields a discarded value, which is not an array
    // and so leaves the map empty.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (!doc.is_array()) return out;
    for (const auto& entry : doc) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        auto level = entry.find("level");
        if (id == entry.end() || level == entry.end() || !level->is_number()) continue;
        if (auto key = whole_id(*id)) out[*key] = static_cast<float>(level->get<double>());
    }
    return out;
}

bool is_salt_pan(std::string_view featurecla, double lon, double lat) {
    return featurecla == "Alkaline Lake" && lon >= 112 && lon < 155 && lat >= -45 && lat < -10;
}

std::vector<Lake> parse(std::string_view geojson) {
    std::vector<Lake> out;
    for (const auto& feature : vector::parse_features(geojson)) {
        Lake lake;
        lake.rings = vector::feature_rings(feature);
        if (lake.rings.empty()) continue;
        const std::string featurecla = vector::text_property(feature, "featurecla");
        const vector::Point first = lake.rings.front().front();
        // An alkaline lake is judged by the first point of its first ring alone: at lon 137, lat
        // −28 it is dropped, at lon 155 it is kept.
        const bool kept =
            featurecla == "Lake" || featurecla == "Reservoir" ||
            (featurecla == "Alkaline Lake" && !is_salt_pan(featurecla, first.lon, first.lat));
        if (!kept) continue;
        lake.name = vector::text_property(feature, "name");
        // A kept feature has its "properties" object: its class was read there.
        const auto& properties = *feature.find("properties");
        if (auto id = properties.find("ne_id"); id != properties.end())
            lake.ne_id = whole_id(*id).value_or(0);
        lake.bounds = vector::ring_bounds(lake.rings);
        out.push_back(std::move(lake));
    }
    return out;
}

LakeIndex build_index(std::string_view geojson, std::string_view levels) {
    LakeIndex index{parse(geojson), {}};
    const auto level_of = parse_levels(levels);
    for (std::size_t i = 0; i < index.lakes.size(); ++i) {
        Lake& lake = index.lakes[i];
        if (auto it = level_of.find(lake.ne_id); it != level_of.end()) lake.level = it->second;
        // The cells hold positions in the lakes vector, so lakes must not be reordered or removed
        // once they are indexed.
        index.cells.insert(static_cast<std::uint32_t>(i), lake.bounds);
    }
    return index;
}

const LakeIndex& index() {
    // Never destroyed: a warm-up thread may still be building it when the process ends.
    static auto* cell = new outlines::OnceCell<LakeIndex>();
    return cell->get_or_init(
        [] { return build_index(outlines::lakes_text(), outlines::lake_levels_text()); });
}

void warm() {
    (void)index();
}

std::vector<LakeOnGrid> lakes_on(const vector::GridTransform& t, std::uint32_t n, double margin,
                                 float tolerance, const LakeIndex& lakes) {
    // Inverts the grid transform: g and d are the degrees from the west or north edge to grid
    // coordinates −margin and n − 1 + margin. Rows grow southwards, so d gives the south edge. For
    // n = 145 and margin 1 the rectangle spans 146 / scale degrees.
    const double g = (-t.offset - margin) / t.scale;
    const double d = (n - 1.0 - t.offset + margin) / t.scale;
    const vector::Bounds rect{t.west + g, t.north - d, t.west + d, t.north - g};
    std::vector<LakeOnGrid> out;
    for (std::uint32_t item : lakes.cells.query(rect)) {
        const Lake& lake = lakes.lakes[item];
        if (!vector::overlaps(lake.bounds, rect)) continue;
        // The result points into the given index, which must outlive it.
        out.emplace_back(&lake, vector::project_rings(lake.rings, t, tolerance));
    }
    return out;
}

void flatten(tiles::GeoTile tile, std::span<float> heights, const LakeIndex& lakes) {
    const std::size_t count = std::size_t{side} * side;
    if (heights.size() < count) return;
    // NaN marks samples without a lake level, because 0 and negative numbers are valid levels.
    std::vector<float> level(count, std::numeric_limits<float>::quiet_NaN());
    bool filled = false;
    for (const auto& [lake, rings] :
         lakes_on(tiles::height_transform(tile), side, 1, 0.25f, lakes)) {
        if (!lake->level) continue;
        // Each lake needs its own target, since the target carries the level to write; filled
        // gathers the touched flags across lakes.
        vector::ScanTarget target{level, *lake->level, false};
        vector::scanline(rings, side, target);
        filled = filled || target.touched;
    }
    if (!filled) return;
    for (std::uint32_t r = 0; r < side; ++r)
        for (std::uint32_t c = 0; c < side; ++c) {
            const std::size_t i = std::size_t{r} * side + c;
            if (!std::isnan(level[i])) {
                heights[i] = level[i];
                continue;
            }
            // Neighbours are read from the level grid, not from the heights, so a lift reaches one
            // sample and does not spread. fmax ignores NaN when the other value is a number:
            // beside a lake at 372 m, a height of 370 becomes 372 and 380 stays.
            float highest = std::numeric_limits<float>::quiet_NaN();
            // The test for 0 keeps the unsigned r − 1 from wrapping around in the first row.
            for (std::uint32_t rr = r == 0 ? 0 : r - 1; rr <= std::min(r + 1, side - 1); ++rr)
                for (std::uint32_t cc = c == 0 ? 0 : c - 1; cc <= std::min(c + 1, side - 1); ++cc)
                    highest = std::fmax(highest, level[std::size_t{rr} * side + cc]);
            if (!std::isnan(highest)) heights[i] = std::fmax(heights[i], highest);
        }
}

std::optional<std::vector<std::uint8_t>> rasterize(tiles::GeoTile tile, const LakeIndex& lakes) {
    std::vector<vector::ProjectedPolygon> polygons;
    // The margin of 8 equals the band passed to outline_field, so lakes just outside the raster
    // are included. The binding is not const, so the rings can be moved out.
    for (auto& [lake, rings] : lakes_on(tiles::raster_transform(tile), 256, 8, 0.5f, lakes))
        polygons.push_back(std::move(rings));
    if (polygons.empty()) return std::nullopt;
    return vector::outline_field(polygons, 256, 8.0f);
}

} // namespace terrain::lakes
