// Geo-ranked candidate lists: inputs that give nothing, a place that keeps the top species,
// and a re-ranked list in its stored form.
#include "core/tests/decision/decision_test_support.hpp"

#include <nlohmann/json.hpp>

using namespace taxonomy;
using decision_test::ok;

namespace {
class GeoRanked : public decision_test::DecisionFixture {};
const geo_prior::Place kParis = *geo_prior::Place::make(48.85, 2.35);
} // namespace

TEST_F(GeoRanked, InputsThatGiveNothing) {
    static const char* inputs[] = {
        "[]",
        "not json",
        R"({"catalogId":4001})",
        R"([{"confidence":0.5},{"catalogId":"4001","confidence":0.5},{"catalogId":4001.5}])",
        R"([{"catalogId":99999999999999999999,"confidence":0.5}])",
        R"([{"catalogId":424242,"confidence":0.5}])",
        // Alpha one stays first in Paris.
        R"([{"catalogId":4001,"confidence":0.6},{"catalogId":4090,"confidence":0.3}])",
    };
    for (const char* input : inputs)
        EXPECT_EQ(ok(db().geo_ranked_candidates_json(input, kParis, {})), std::nullopt) << input;
}

TEST_F(GeoRanked, PresentSecondOvertakesUnlikelyTop) {
    const std::string input =
        R"([{"catalogId":4090,"confidence":0.5,"commonName":"Far bird"},)"
        R"({"catalogId":4001,"confidence":0.3,"commonName":"Robin","label":"ignored"}])";
    auto text = ok(db().geo_ranked_candidates_json(input, kParis, std::nullopt));
    ASSERT_TRUE(text);
    const auto items = nlohmann::json::parse(*text);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0]["label"], "Alpha one (Robin)");
    EXPECT_EQ(items[0]["geoBadge"], "present");
    EXPECT_EQ(items[0]["catalogId"], 4001);
    EXPECT_EQ(items[1]["geoBadge"], "unlikely");
    EXPECT_GT(items[1]["geoKm"].get<double>(), 1000.0);
    EXPECT_NEAR(items[0]["confidence"].get<double>() + items[1]["confidence"].get<double>(), 1.0, 1e-6);
    // Compact, with keys in alphabetical order.
    EXPECT_EQ(nlohmann::json::parse(*text).dump(), *text);
    EXPECT_TRUE(text->starts_with(R"([{"catalogId":4001,"commonName":"Robin","confidence":)"));
    EXPECT_NE(text->find(R"(,"domestic":false,"geoBadge":"present","geoKm":)"), std::string::npos);
    EXPECT_NE(text->find(R"x("label":"Alpha one (Robin)","taxonomy":{"class":"Aves","family":"Alphidae",)x"),
              std::string::npos);
}

TEST_F(GeoRanked, SplitMembersCarryTheirOwnCatalogueIds) {
    // Gamma in the south-east: the member with cells there leads; the nominate (own id 4011)
    // gets no common name from the legacy entry's.
    const std::string input = R"([{"catalogId":4010,"confidence":0.9,"commonName":"Old Gamma"}])";
    auto far = *geo_prior::Place::make(-29.5, 100.5);
    auto text = ok(db().geo_ranked_candidates_json(input, far, std::nullopt));
    // The three members cannot be told apart, so all share Present and keep their order.
    EXPECT_EQ(text, std::nullopt);
    auto mixed = ok(db().geo_ranked_candidates_json(
        R"([{"catalogId":4003,"confidence":0.5},{"catalogId":4070,"confidence":0.45,"commonName":"Old Theta"}])",
        *geo_prior::Place::make(-39.5, 20.5), std::nullopt));
    ASSERT_TRUE(mixed);
    const auto items = nlohmann::json::parse(*mixed);
    EXPECT_EQ(items[0]["label"], "Theta australis");
    EXPECT_TRUE(items[0]["commonName"].is_null());
    EXPECT_TRUE(items[0]["catalogId"].is_null());
}
