// The country index from a GeoJSON FeatureCollection (the coarse outlines of the one-time
// country repair).
#include "core/geo/country_index.hpp"

#include <nlohmann/json.hpp>

namespace geo {
namespace {

using json = nlohmann::json;

// Builds the country index from GeoJSON text, with a strictness that depends on the level. A
// document that is not a FeatureCollection is an error, a feature without a usable name, code or
// geometry is skipped, and one bad point rejects the entire geometry it belongs to. Data flows
// from from_geojson() through polygons_of() and polygon_of() down to ring_of(), and nullopt
// travels back up the same way. Points keep the GeoJSON order, longitude first.
std::optional<Ring> ring_of(const json& points) {
    if (!points.is_array()) return std::nullopt;
    Ring ring;
    for (const json& p : points) {
        if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number())
            return std::nullopt;
        ring.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    return ring;
}

// GeoJSON puts the outer ring first and the holes after it. An unreadable hole fails the polygon,
// since dropping it alone would turn the hole into territory.
std::optional<Polygon> polygon_of(const json& rings) {
    if (!rings.is_array() || rings.empty()) return std::nullopt;
    Polygon polygon;
    for (std::size_t i = 0; i < rings.size(); ++i) {
        auto ring = ring_of(rings[i]);
        if (!ring) return std::nullopt;
        if (i == 0)
            polygon.exterior = std::move(*ring);
        else
            polygon.holes.push_back(std::move(*ring));
    }
    return polygon;
}

// Both accepted types end as a list, so a Polygon yields one entry. An empty MultiPolygon yields
// an empty list, which differs from nullopt: its feature is still added.
std::optional<std::vector<Polygon>> polygons_of(const json& geometry) {
    if (!geometry.is_object()) return std::nullopt;
    auto type = geometry.find("type");
    auto coordinates = geometry.find("coordinates");
    if (type == geometry.end() || !type->is_string() || coordinates == geometry.end())
        return std::nullopt;
    std::vector<Polygon> out;
    if (*type == "Polygon") {
        auto polygon = polygon_of(*coordinates);
        if (!polygon) return std::nullopt;
        out.push_back(std::move(*polygon));
    } else if (*type == "MultiPolygon") {
        if (!coordinates->is_array()) return std::nullopt;
        for (const json& rings : *coordinates) {
            auto polygon = polygon_of(rings);
            if (!polygon) return std::nullopt;
            out.push_back(std::move(*polygon));
        }
    } else {
        return std::nullopt;
    }
    return out;
}

// The text of the first of `keys` that the properties hold: empty when its value is not a
// string; nothing when none is present.
std::string property(const json& properties, std::initializer_list<const char*> keys) {
    if (!properties.is_object()) return {};
    for (const char* key : keys) {
        auto found = properties.find(key);
        if (found == properties.end()) continue;
        // The first key present ends the search whatever it holds: with ADMIN null and NAME "X"
        // the result is empty, and "X" is not tried.
        return found->is_string() ? found->get<std::string>() : std::string();
    }
    return {};
}

} // namespace

Result<GeoIndex> GeoIndex::from_geojson(std::string_view text) {
    // With exceptions switched off, a syntax error produces a discarded value, tested next.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return fail(Errc::parse, "country outlines: not a JSON object");
    auto type = doc.find("type");
    auto list = doc.find("features");
    if (type == doc.end() || *type != "FeatureCollection" || list == doc.end() || !list->is_array())
        return fail(Errc::parse, "country outlines: not a GeoJSON FeatureCollection");
    // The list starts with these territories, so they are in the index even when the document has
    // no usable feature.
    std::vector<CountryFeature> features = missing_small_territories();
    for (const json& feature : *list) {
        if (!feature.is_object()) continue;
        auto geometry = feature.find("geometry");
        if (geometry == feature.end() || geometry->is_null()) continue;
        // A named object gives the reference below something that lives for the whole iteration,
        // and both branches being lvalues avoids copying the properties.
        const json empty = json::object();
        auto found = feature.find("properties");
        const json& properties = found == feature.end() ? empty : *found;
        std::string name = property(properties, {"ADMIN", "NAME"});
        std::string code = property(properties, {"ISO_A2_EH", "ISO_A2"});
        // Clearing "-99" lets the next test drop the feature instead of indexing it under that
        // text as a country code.
        if (code == "-99") code.clear();
        if (name.empty() || code.empty()) continue;
        auto polygons = polygons_of(*geometry);
        if (!polygons) continue;
        features.push_back(
            CountryFeature::make(std::move(name), std::move(code), std::move(*polygons)));
    }
    return GeoIndex(std::move(features));
}

} // namespace geo
