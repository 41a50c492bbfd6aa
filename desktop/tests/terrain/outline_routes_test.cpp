// GET "/geo/land" and GET "/geo/outlines" through the application's router.
#include "desktop/tests/server/server_test_support.hpp"
#include "terrain/outlines/outline_texts.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace outline_routes_tests {

using server_tests::app_router;
using server_tests::call;

TEST(OutlineRoutes, ServeTheStoredTextsWithTheirHeaders) {
    struct Case {
        const char* path;
        std::string_view body;
        const char* content_type;
        const char* cache_control; // null: no caching header
    };
    // The two texts answer with different content types, and only the outlines carry a caching
    // header, so each row states its full expectation.
    const Case cases[] = {
        {"/geo/land", terrain::outlines::land_areas_text(), "application/json", nullptr},
        {"/geo/outlines", terrain::outlines::country_outlines_text(), "application/geo+json",
         "public, max-age=31536000, immutable"},
    };
    for (const Case& c : cases) {
        // A second round would expose a body that the first request had moved out of or changed.
        for (int round = 0; round < 2; ++round) { // the same answer on every call
            auto res = call(app_router(), "GET", c.path);
            ASSERT_EQ(res.status, 200) << c.path;
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole map texts into
            // the log.
            EXPECT_TRUE(res.body == c.body) << c.path << " round " << round;
            EXPECT_EQ(res.header("content-type").value_or(""), c.content_type) << c.path;
            if (c.cache_control)
                EXPECT_EQ(res.header("cache-control").value_or(""), c.cache_control) << c.path;
            else
                EXPECT_FALSE(res.header("cache-control")) << c.path;
        }
    }
    // The path is known but has no POST handler, so the answer is 405 and not 404.
    EXPECT_EQ(call(app_router(), "POST", "/geo/outlines").status, 405);
}

TEST(OutlineRoutes, CountryOutlinesCarryTwoLetterCodes) {
    auto res = call(app_router(), "GET", "/geo/outlines");
    // With exceptions off, malformed text parses to a discarded value. That is no object, so the
    // assertion stops the test before any key is looked up.
    auto doc = nlohmann::json::parse(res.body, nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["name"], "ne_110m_admin_0_countries");
    EXPECT_EQ(doc["features"].size(), 177u);
    // Points into `doc` and stays null when no feature matches, which the assertion catches before
    // the dereferences.
    const nlohmann::json* france = nullptr;
    for (const auto& feature : doc["features"])
        if (feature["properties"]["ADMIN"] == "France") france = &feature;
    ASSERT_TRUE(france);
    EXPECT_EQ((*france)["properties"]["ISO_A2"], "FR");
    EXPECT_EQ((*france)["properties"]["ISO_A2_EH"], "FR");
    EXPECT_EQ((*france)["geometry"]["type"], "MultiPolygon");
}

} // namespace outline_routes_tests
