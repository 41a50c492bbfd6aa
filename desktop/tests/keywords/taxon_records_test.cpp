// Taxon records for the companion phone app.
#include "desktop/keywords/taxon_records.hpp"

#include "core/taxonomy/candidates.hpp"
#include "core/tests/keywords/keywords_test_support.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace taxon_records_test {

using nlohmann::json;

// Builds records for species labels and for resolved candidates and compares them with the rows of
// the fixture's database. Both builders take a list of languages and a map of the phone's own
// names, which supplies the common name where the database gives none for the request. An unknown
// species keeps its place in the output, with nulls for what was not found, so results can be read
// by input position.
class PhoneTaxonRecords : public keywords_test::KeywordFixture {};

TEST_F(PhoneTaxonRecords, SpeciesRecords) {
    const server::PhoneNameMap names{{"Parus major", "Mésange charbonnière"}, {"Canis lupus", "Loup gris"}};
    // The two lists run in parallel: the label that is reported, then the name that is looked up.
    // "Parus sp." is found as the genus "Parus" but keeps its own text as scientificName.
    auto records = server::species_records(db(), {"Canis lupus", "Ignotus ignotus", "Parus major", "Parus sp."},
                                           {"Canis lupus", "Ignotus ignotus", "Parus major", "Parus"}, {"fr", "en"},
                                           names);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0]["commonName"], "Chien domestique");
    EXPECT_EQ(records[0]["rank"], "species");
    EXPECT_EQ(records[0]["class"], "Mammalia");
    EXPECT_EQ(records[1], json::parse(R"({"class":null,"commonName":null,"family":null,"genus":null,"order":null,)"
                                      R"("rank":null,"scientificName":"Ignotus ignotus","taxonId":null})"));
    EXPECT_EQ(records[2]["commonName"], "Mésange charbonnière");
    EXPECT_EQ(records[2]["taxonId"], 7);
    EXPECT_EQ(records[2]["genus"], "Parus");
    EXPECT_EQ(records[3]["scientificName"], "Parus sp.");
    EXPECT_EQ(records[3]["rank"], "genus");
    EXPECT_EQ(records[3].begin().key(), "class");  // keys in byte order

    // Without languages the phone's "Loup gris" is used, although the same label gave "Chien
    // domestique" above.
    auto no_languages = server::species_records(db(), {"Canis lupus"}, {"Canis lupus"}, {}, names);
    EXPECT_EQ(no_languages[0]["commonName"], "Loup gris");
}

TEST_F(PhoneTaxonRecords, CandidateRecords) {
    taxonomy::ResolvedCandidate wolf;
    wolf.node_id = 4014;
    wolf.scientific_name = "Canis lupus";
    wolf.score = 0.5f;
    wolf.geo_badge = "present";
    wolf.geo_km = 12.5;
    // Same node, different flag: "Haushund" goes to the domestic copy, while the wolf gets the
    // phone's name.
    auto dog = wolf;
    dog.domestic = true;
    taxonomy::ResolvedCandidate lost;
    lost.node_id = 999999;
    lost.scientific_name = "Ignotus ignotus";
    // JSON has no NaN, so this score must come out as null. The unknown node still keeps its id
    // and the rank "species".
    lost.score = std::numeric_limits<float>::quiet_NaN();

    const server::PhoneNameMap names{{"Canis lupus", "Gray Wolf"}};
    auto records = server::candidate_records(db(), {wolf, dog, lost}, {"de"}, names);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0]["commonName"], "Gray Wolf");
    EXPECT_EQ(records[0]["lineage"], json::parse(R"({"class":"Mammalia","family":"Canidae","genus":"Canis",)"
                                                 R"("order":"Carnivora"})"));
    EXPECT_EQ(records[0]["rank"], "species");
    EXPECT_EQ(records[0]["score"], 0.5);
    EXPECT_EQ(records[0]["geo"], "present");
    EXPECT_EQ(records[0]["geoKm"], 12.5);
    EXPECT_EQ(records[1]["commonName"], "Haushund");
    EXPECT_EQ(records[1]["domestic"], true);
    EXPECT_EQ(records[2], json::parse(R"({"commonName":null,"domestic":false,"geo":null,"geoKm":null,)"
                                      R"("lineage":{"class":null,"family":null,"genus":null,"order":null},)"
                                      R"("rank":"species","scientificName":"Ignotus ignotus","score":null,)"
                                      R"("taxonId":999999})"));
}

} // namespace taxon_records_test
