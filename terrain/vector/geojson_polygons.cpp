// Polygons of GeoJSON geometries, lenient about malformed positions and short rings.
#include "terrain/vector/geojson_polygons.hpp"

#include <nlohmann/json.hpp>

namespace terrain::vector {

namespace {

Polygon read_polygon(const nlohmann::json& value) {
    Polygon polygon;
    // An empty polygon is the sign for nothing usable; the caller's keep step drops it.
    if (!value.is_array()) return polygon;
    for (const auto& ring_value : value) {
        // A ring value that is not an array leaves this empty and falls to the size test below.
        // Elements after the first two of a position, such as an altitude, are ignored.
        Ring ring;
        if (ring_value.is_array())
            for (const auto& position : ring_value)
                if (position.is_array() && position.size() >= 2 && position[0].is_number() &&
                    position[1].is_number())
                    ring.push_back({position[0].get<double>(), position[1].get<double>()});
        // The count is taken after bad positions were skipped. Four is the smallest closed ring: a
        // triangle with its first point repeated.
        if (ring.size() >= 4) polygon.push_back(std::move(ring));
    }
    return polygon;
}

} // namespace

std::vector<Polygon> geojson_polygons(const nlohmann::json& geometry) {
    std::vector<Polygon> out;
    if (!geometry.is_object()) return out;
    auto type = geometry.find("type");
    auto coordinates = geometry.find("coordinates");
    // These tests must precede the uses below: an end iterator may not be dereferenced, and
    // get_ref throws when the value is not a string.
    if (type == geometry.end() || !type->is_string() || coordinates == geometry.end()) return out;
    const auto& kind = type->get_ref<const std::string&>();
    auto keep = [&](Polygon polygon) {
        if (!polygon.empty()) out.push_back(std::move(polygon));
    };
    if (kind == "Polygon") {
        keep(read_polygon(*coordinates));
    } else if (kind == "MultiPolygon" && coordinates->is_array()) {
        // Each element is one polygon's list of rings; a malformed element adds nothing and the
        // others are still read.
        for (const auto& value : *coordinates)
            keep(read_polygon(value));
    }
    return out;
}

nlohmann::json parse_features(std::string_view text) {
    // The false argument turns exceptions off: bad text gives a discarded value, which is not an
    // object and so ends at the empty array below.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_object())
        if (auto features = doc.find("features"); features != doc.end() && features->is_array())
            return std::move(*features);
    // An explicit array, since a default-made value would be null.
    return nlohmann::json::array();
}

std::vector<Ring> feature_rings(const nlohmann::json& feature) {
    std::vector<Ring> rings;
    if (!feature.is_object()) return rings;
    // A null geometry, which GeoJSON allows, passes this test and yields no polygons. The rings
    // come out in one flat list, so which polygon each belonged to is lost.
    if (auto geometry = feature.find("geometry"); geometry != feature.end())
        for (auto& polygon : geojson_polygons(*geometry))
            for (auto& ring : polygon)
                rings.push_back(std::move(ring));
    return rings;
}

std::string text_property(const nlohmann::json& feature, const char* key) {
    if (!feature.is_object()) return {};
    auto properties = feature.find("properties");
    if (properties == feature.end() || !properties->is_object()) return {};
    auto value = properties->find(key);
    // Other types are not converted: a number 12 gives an empty string, just like a missing key.
    return value != properties->end() && value->is_string() ? value->get<std::string>()
                                                            : std::string();
}

} // namespace terrain::vector
