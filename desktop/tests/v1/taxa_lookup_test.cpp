// GET /v1/taxa: names resolved against the fixture taxonomy, the limits and the not-ready answer.
#include "desktop/v1/taxa_lookup.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace taxa_lookup_test {

using json = nlohmann::json;
using partner_tests::Partner;

TEST(TaxaLookup, AnswersNotReadyWithoutATaxonomy) {
    Partner partner;
    // The second query holds no name at all and still gets 503, so readiness is checked before the
    // list is looked at.
    for (const char* query : {"names=Parus%20major", "names=,,"}) {
        auto answer = partner.get(std::string("/v1/taxa?") + query);
        EXPECT_EQ(answer.status, 503);
        EXPECT_EQ(
            answer.body,
            R"({"error":{"code":"taxonomy_not_ready","details":null,"message":"the reference taxonomy is not loaded yet"}})");
    }
}

TEST(TaxaLookup, ResolvesEachNameInRequestOrder) {
    // Each test opens the fixture taxonomy in a folder of its own, so the two do not share files.
    Partner partner(server_tests::open_fixture_taxonomy(server_tests::test_home() / "tax-taxa"));
    // The query decodes to "Parus major (Great Tit), Parus ,Cyanistes caeruleus": the part in
    // brackets is cut off, blanks are trimmed, and the taxa come back in the order asked.
    const json got = partner.get_json(
        "/v1/taxa?names=Parus%20major%20(Great%20Tit),%20Parus%20,Cyanistes%20caeruleus&langs=en");
    ASSERT_EQ(got["taxa"].size(), 3u);
    EXPECT_TRUE(got["taxonomyVersion"].is_string());

    const json& tit = got["taxa"][0];
    EXPECT_EQ(tit["scientificName"], "Parus major");
    EXPECT_EQ(tit["known"], true);
    EXPECT_EQ(tit["nodeId"], 7);
    EXPECT_EQ(tit["rank"], "species");
    EXPECT_TRUE(tit["lineage"].is_object()) << tit["lineage"];
    EXPECT_TRUE(tit["names"]["en"].is_string()) << tit["names"];
    // langs=en limits the names to that one language.
    EXPECT_EQ(tit["names"].size(), 1u);
    // Only the end of the eBird value is compared, which leaves open what stands before the
    // species code.
    EXPECT_TRUE(tit["externalIds"]["ebird"].get<std::string>().ends_with("gretit1"));

    // A genus is no species: unknown, with the four services always present.
    const json& genus = got["taxa"][1];
    EXPECT_EQ(genus["scientificName"], "Parus");
    EXPECT_EQ(genus["known"], false);
    EXPECT_EQ(genus["nodeId"], nullptr);
    EXPECT_EQ(genus["rank"], nullptr);
    EXPECT_EQ(
        genus["externalIds"],
        (json{{"ebird", nullptr}, {"gbif", nullptr}, {"inat", nullptr}, {"wikidata", nullptr}}));

    EXPECT_EQ(got["taxa"][2]["scientificName"], "Cyanistes caeruleus");
}

TEST(TaxaLookup, ListsAndLimits) {
    Partner partner(server_tests::open_fixture_taxonomy(server_tests::test_home() / "tax-taxa2"));
    // langs=, names no language, so "names" is an empty object and not null. The repeated name is
    // answered twice, with equal entries.
    json got = partner.get_json("/v1/taxa?names=Parus%20major,Parus%20major&langs=,");
    ASSERT_EQ(got["taxa"].size(), 2u);
    EXPECT_EQ(got["taxa"][0], got["taxa"][1]);
    EXPECT_EQ(got["taxa"][0]["names"], json::object());
    EXPECT_EQ(partner.get_json("/v1/taxa?names=%20,,")["taxa"], json::array());

    // The same name 201 times is over the limit, so repeats are counted and not merged first.
    std::string names = "Parus major";
    for (int i = 1; i < 201; ++i)
        names += ",Parus major";
    auto refused = partner.get("/v1/taxa?names=" + names);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(
        refused.body,
        R"({"error":{"code":"too_many_names","details":null,"message":"at most 200 names per call"}})");
    // Without the last ",Parus major" there are 200 names, the most that is accepted, and each
    // gets its entry.
    EXPECT_EQ(
        partner.get_json("/v1/taxa?names=" + names.substr(0, names.rfind(',')))["taxa"].size(),
        200u);

    // Leaving out names= or giving it twice fails while the query is parsed, so the body is the
    // parser's text and not a JSON error object.
    for (const char* query : {"langs=en", "names=a&names=b"}) {
        auto bad = partner.get(std::string("/v1/taxa?") + query);
        EXPECT_EQ(bad.status, 400) << query;
        EXPECT_TRUE(bad.body.starts_with("Failed to deserialize query string")) << bad.body;
    }
}

} // namespace taxa_lookup_test
