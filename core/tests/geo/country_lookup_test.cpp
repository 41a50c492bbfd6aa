// The country lookup through its search structure answers as the plain walk over the features
// in index order: long rings with holes and shared borders, chosen points of the built-in
// outlines, and a grid and the neighbourhood of coast points compared with the plain walk.
#include "core/geo/country_index.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// The lookup spelled out: the first polygon that strictly holds the point in index order, else
// the nearest polygon of the point or its copy a full turn away, ties to the earlier one.
geo::GeoResult walk_lookup(const geo::GeoIndex& index, float lat, float lon) {
    const geo::Point p{static_cast<double>(lon), static_cast<double>(lat)};
    for (const geo::CountryFeature& feature : index.features()) {
        if (!feature.bbox || !feature.bbox->contains(p)) continue;
        for (std::size_t i = 0; i < feature.polygons.size(); ++i) {
            const auto& rect = feature.polygon_bboxes[i];
            if (rect && rect->contains(p) && !feature.polygons[i].exterior.empty() &&
                geo::polygon_holds(feature.polygons[i], p))
                return {feature.name, feature.code};
        }
    }
    const geo::Point shifted{p.x >= 0 ? p.x - 360 : p.x + 360, p.y};
    double best = std::numeric_limits<double>::max();
    const geo::CountryFeature* nearest = nullptr;
    for (const geo::CountryFeature& feature : index.features()) {
        if (!feature.bbox) continue;
        for (const geo::Point q : {p, shifted}) {
            if (!(feature.bbox->distance(q) < best)) continue;
            for (std::size_t i = 0; i < feature.polygons.size(); ++i) {
                const auto& rect = feature.polygon_bboxes[i];
                if (!rect || !(rect->distance(q) < best)) continue;
                const double d = geo::polygon_distance(feature.polygons[i], q);
                if (d < best) {
                    best = d;
                    nearest = &feature;
                }
            }
        }
    }
    if (!nearest) return {"Unknown", "XX"};
    return {nearest->name, nearest->code};
}

// A closed square ring from (x0, y0) to (x1, y1) with a point every `step` degrees along its
// sides: long enough to be read through its edge tree.
geo::Ring dense_square(double x0, double y0, double x1, double y1, double step) {
    geo::Ring ring;
    const int nx = static_cast<int>(std::lround((x1 - x0) / step));
    const int ny = static_cast<int>(std::lround((y1 - y0) / step));
    for (int i = 0; i < nx; ++i) ring.push_back({x0 + i * step, y0});
    for (int i = 0; i < ny; ++i) ring.push_back({x1, y0 + i * step});
    for (int i = 0; i < nx; ++i) ring.push_back({x1 - i * step, y1});
    for (int i = 0; i < ny; ++i) ring.push_back({x0, y1 - i * step});
    ring.push_back(ring.front());
    return ring;
}

const geo::GeoIndex& bundled() {
    static const geo::GeoIndex index = *geo::load_bundled();
    return index;
}

TEST(CountryLookup, LongRingsHolesAndSharedBorders) {
    // "East" comes first, so on the shared border at x = 10 it wins the tie at distance 0.
    std::vector<geo::CountryFeature> features;
    features.push_back(geo::CountryFeature::make(
        "East", "EA", {geo::Polygon{dense_square(10, 0, 20, 10, 0.125), {}}}));
    features.push_back(geo::CountryFeature::make(
        "West", "WE",
        {geo::Polygon{dense_square(0, 0, 10, 10, 0.125), {dense_square(4, 4, 6, 6, 0.125)}}}));
    const geo::GeoIndex index(std::move(features));
    struct Case {
        const char* what;
        float lat, lon;
        const char* code;
    };
    const Case cases[] = {
        {"inside", 2.5f, 2.5f, "WE"},
        {"inside the later feature", 7.0f, 15.0f, "EA"},
        {"in the hole", 5.0f, 5.0f, "WE"},
        {"on the hole's edge", 5.0625f, 4.0f, "WE"},
        {"on a hole vertex", 4.0f, 4.0f, "WE"},
        {"on the shared border", 3.0625f, 10.0f, "EA"},
        {"on a shared vertex", 10.0f, 10.0f, "EA"},
        {"west at sea", 5.0f, -3.0f, "WE"},
        {"east at sea", 5.0f, 25.0f, "EA"},
        {"across the antimeridian", 5.0f, -175.0f, "EA"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index.lookup(c.lat, c.lon).code, c.code) << c.what;
        EXPECT_EQ(walk_lookup(index, c.lat, c.lon).code, c.code) << c.what;
    }
}

TEST(CountryLookup, ChosenPointsOfTheBuiltInOutlines) {
    struct Case {
        const char* what;
        float lat, lon;
        std::string country_and_code;
    };
    const Case cases[] = {
        {"Paris", 48.85f, 2.35f, "France/FR"},
        {"Corsica", 42.15f, 9.1f, "France/FR"},
        {"Lesotho, a hole of South Africa", -29.5f, 28.2f, "Lesotho/LS"},
        {"South Africa", -30.0f, 25.0f, "South Africa/ZA"},
        {"Rome, beside the Vatican", 41.903f, 12.453f, "Italy/IT"},
        {"San Marino", 43.935f, 12.45f, "San Marino/SM"},
        {"mid Atlantic", 30.0f, -40.0f, "Portugal/PT"},
        {"Somaliland, dropped", 9.5f, 45.0f, "Ethiopia/ET"},
        {"Antarctica", -80.0f, 0.0f, "Antarctica/AQ"},
        {"Reunion at sea", -21.35f, 55.8f, "Réunion/RE"},
        {"east of the antimeridian", -16.6f, -179.95f, "Fiji/FJ"},
        {"mid Pacific", 0.0f, -150.0f, "Kiribati/KI"},
        {"Lake Victoria", -1.0f, 33.0f, "Uganda/UG"},
        {"Caspian Sea", 42.0f, 51.0f, "Kazakhstan/KZ"},
        {"near the pole", 89.5f, 0.0f, "Greenland/GL"},
        {"Tasman Sea", -40.0f, 160.0f, "Australia/AU"},
        {"Bering Strait", 65.8f, -169.0f, "Russia/RU"},
        // The GPS positions of the two real test photos that carry one.
        {"sidecar/IMG_5910.jpg", 37.8710933f, -122.25678f, "United States of America/US"},
        {"png_with_exif_and_gps.png", 50.2996028f, 14.8202944f, "Czechia/CZ"},
    };
    for (const Case& c : cases) {
        for (const geo::GeoResult& found :
             {bundled().lookup(c.lat, c.lon), walk_lookup(bundled(), c.lat, c.lon)})
            EXPECT_EQ(found.country + "/" + found.code, c.country_and_code) << c.what;
    }
}

// Every point of a world grid, and points just off the outlines' vertices (where containment
// and distance are closest to a tie), answer as the plain walk does.
TEST(CountryLookup, AnswersAsThePlainWalkOverTheBuiltInOutlines) {
    std::vector<std::pair<float, float>> points;
    for (float lat = -89.5f; lat < 90; lat += 3.7f)
        for (float lon = -179.75f; lon < 180; lon += 3.3f)
            points.emplace_back(lat, lon);
    std::size_t vertex = 0;
    for (const geo::CountryFeature& feature : bundled().features())
        for (const geo::Polygon& polygon : feature.polygons)
            for (const geo::Point& p : polygon.exterior)
                if (vertex++ % 211 == 0)
                    for (const double offset : {0.0, 0.0004, -0.0007})
                        points.emplace_back(static_cast<float>(p.y + offset),
                                            static_cast<float>(p.x - offset));
    for (const auto& [lat, lon] : points) {
        const geo::GeoResult expected = walk_lookup(bundled(), lat, lon);
        const geo::GeoResult found = bundled().lookup(lat, lon);
        ASSERT_EQ(found.country, expected.country) << lat << ", " << lon;
        ASSERT_EQ(found.code, expected.code) << lat << ", " << lon;
    }
}

} // namespace
