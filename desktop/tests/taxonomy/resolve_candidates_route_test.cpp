// POST "/taxonomy/resolve-candidates" through the route table: the place from the photo or the
// posted point (only while the geographic prior is on), the active species list, and the
// answers without a taxonomy or with a body that does not read.
#include "desktop/taxonomy/resolve_candidates_route.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace resolve_candidates_route_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

// Parus major (catalogue 1001) first, then Cyanistes caeruleus (1003).
const json kCandidates = json::parse(R"([{"catalogId":1001,"confidence":0.8},
                                         {"catalogId":1003,"confidence":0.1}])");

// Keeps the order of the answer, since the tests check ranking through it. A name that is not a
// string makes get throw and fails the test.
std::vector<std::string> names_of(const json& candidates) {
    std::vector<std::string> names;
    for (const json& c : candidates)
        names.push_back(c["scientific_name"].get<std::string>());
    return names;
}

// The lock ends with this helper, so a request sent afterwards finds the writer free and the new
// value stored.
void set_setting(Rig& rig, const std::string& key, const std::string& value) {
    auto writer = rig.app().db.writer.lock();
    ASSERT_TRUE(database_migrations::set_setting(writer.conn(), key, value));
}

TEST(ResolveCandidates, PlaceOfThePhotoOrThePoint) {
    Rig rig;
    // Positions a FLOAT column holds exactly.
    rig.exec("INSERT INTO images (id, lr_id, lat, lon, location_accuracy_m) VALUES "
             "(1, 'near', 48.75, 2.25, 250000), (2, 'country', 46.5, 2.5, 500000), "
             "(3, 'nowhere', NULL, NULL, NULL)");
    struct Case {
        json extra;
        json place;
    };
    // The place expected for a posted point: it carries no accuracy, so accuracyM is null and the
    // ring is 1. For photos the ring grows with the accuracy: 250000 m gives 3 and 500000 m gives
    // 5.
    const json point = {{"accuracyM", nullptr}, {"lat", 48.8}, {"lon", 2.3}, {"ring", 1}};
    // Each row adds fields to the same candidates. The point 0/0, a latitude beyond 90 and a
    // latitude without longitude all count as no place; none of them refuses the request.
    const Case cases[] = {
        {{{"lat", 48.8}, {"lon", 2.3}}, point},
        {{{"lat", 0}, {"lon", 0}}, nullptr},
        {{{"lat", 91}, {"lon", 2.3}}, nullptr},
        {{{"lat", 48.8}}, nullptr},
        {json::object(), nullptr},
        {{{"lrId", "near"}}, {{"accuracyM", 250000}, {"lat", 48.75}, {"lon", 2.25}, {"ring", 3}}},
        {{{"lrId", "country"}}, {{"accuracyM", 500000}, {"lat", 46.5}, {"lon", 2.5}, {"ring", 5}}},
        // A photo without a place wins over the posted point, which is then not used.
        {{{"lrId", "nowhere"}, {"lat", 48.8}, {"lon", 2.3}}, nullptr},
        {{{"lrId", "unknown"}}, nullptr},
    };
    for (const Case& c : cases) {
        json body = c.extra;
        body["candidates"] = kCandidates;
        json answer = rig.post_json("/taxonomy/resolve-candidates", body);
        EXPECT_EQ(answer["place"], c.place) << c.extra.dump();
        EXPECT_EQ(answer["speciesList"], nullptr);
        EXPECT_EQ(answer["candidates"].size(), 2u) << answer.dump();
        // With no active list the flag is absent rather than false, and both candidates are
        // returned whether or not there is a place.
        EXPECT_FALSE(answer["candidates"][0].contains("outside_list"));
    }

    // The prior is on only for the exact text "1"; an absent setting counts as "1".
    for (const char* off : {"0", "true", " 1"}) {
        // The same rig serves all these requests, so a changed setting has to take effect at the
        // next request. Both sources of a place, the photo and the posted point, are tried for
        // each value.
        set_setting(rig, "geo_prior_enabled", off);
        json answer = rig.post_json("/taxonomy/resolve-candidates",
                                    {{"candidates", kCandidates}, {"lrId", "near"}});
        EXPECT_EQ(answer["place"], nullptr) << off;
        answer = rig.post_json("/taxonomy/resolve-candidates",
                               {{"candidates", kCandidates}, {"lat", 48.8}, {"lon", 2.3}});
        EXPECT_EQ(answer["place"], nullptr) << off;
    }
    // The loop leaves " 1" stored, which counts as off, so the prior must be switched on again.
    // Comparing the whole answer also shows that an empty candidate list is accepted and still
    // gets its place.
    set_setting(rig, "geo_prior_enabled", "1");
    EXPECT_EQ(rig.post_json("/taxonomy/resolve-candidates",
                            {{"candidates", json::array()}, {"lat", 48.8}, {"lon", 2.3}}),
              json({{"candidates", json::array()}, {"place", point}, {"speciesList", nullptr}}));
}

TEST(ResolveCandidates, ActiveSpeciesListRelegatesOffListCandidates) {
    Rig rig;
    // The first item matches the blue tit by name alone: node 999 is not its node, and the name
    // differs in case and has a doubled space. Pica pica is no candidate.
    const json created = rig.post_json(
        "/species-lists", {{"name", "Garden"},
                           {"items",
                            {{{"nodeId", 999}, {"scientificName", "cyanistes  CAERULEUS"}},
                             {{"nodeId", 1000}, {"scientificName", "Pica pica"}}}}});
    // Creating a list does not activate it, so the order is still that of the posted candidates,
    // 0.8 before 0.1.
    const json plain = rig.post_json("/taxonomy/resolve-candidates", {{"candidates", kCandidates}});
    EXPECT_EQ(names_of(plain["candidates"]),
              (std::vector<std::string>{"Parus major", "Cyanistes caeruleus"}));

    ASSERT_EQ(rig.post("/species-lists/active", {{"id", created["id"]}}).status, 200);
    // The raw text is kept beside the parsed answer because parsing sorts the keys, and the last
    // check is about their order as sent.
    const std::string text =
        rig.post("/taxonomy/resolve-candidates", {{"candidates", kCandidates}}).body;
    json answer = json::parse(text);
    // Being on the list outranks confidence: the blue tit with 0.1 moves ahead of the great tit
    // with 0.8. The off-list candidate is flagged and moved down, not dropped.
    EXPECT_EQ(names_of(answer["candidates"]),
              (std::vector<std::string>{"Cyanistes caeruleus", "Parus major"}));
    EXPECT_EQ(answer["candidates"][0]["outside_list"], false);
    EXPECT_EQ(answer["candidates"][1]["outside_list"], true);
    // The count is the number of items on the list, 2, although just one of them matched a
    // candidate.
    EXPECT_EQ(answer["speciesList"],
              json({{"count", 2}, {"id", created["id"]}, {"name", "Garden"}}));
    EXPECT_EQ(answer["place"], nullptr);
    EXPECT_TRUE(text.ends_with(R"("place":null,"speciesList":{"count":2,"id":)" +
                               created["id"].dump() + R"(,"name":"Garden"}})"))
        << text;
}

TEST(ResolveCandidates, RefusedBodiesAndNoTaxonomy) {
    Rig rig;
    // In turn: no candidates, a candidate without confidence, a catalogId sent as text, candidates
    // that are no array, and a latitude sent as text. The last has a valid empty array, so the
    // latitude alone causes the refusal. Numbers in strings are not converted.
    for (const json& body :
         {json::object(), json{{"candidates", {{{"catalogId", 1001}}}}},
          json{{"candidates", {{{"catalogId", "1001"}, {"confidence", 0.5}}}}},
          json{{"candidates", "none"}}, json{{"candidates", json::array()}, {"lat", "48"}}})
        EXPECT_EQ(rig.post("/taxonomy/resolve-candidates", body).status, 422) << body.dump();

    Rig bare({.taxonomy = std::nullopt});
    auto answer = bare.post("/taxonomy/resolve-candidates", {{"candidates", kCandidates}});
    EXPECT_EQ(answer.status, 200);
    // The posted candidates are not echoed back: the list is empty, and the status stays 200 with
    // the reason in "error".
    EXPECT_EQ(answer.body, R"({"candidates":[],"error":"taxonomy not loaded"})");
}

} // namespace resolve_candidates_route_test
