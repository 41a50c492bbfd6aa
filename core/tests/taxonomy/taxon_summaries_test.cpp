// Taxon summaries of classifier labels for other applications.
#include "core/taxonomy/taxon_summaries.hpp"

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using TaxonSummariesTest = taxonomy_test::TaxonomyFixture;

TEST_F(TaxonSummariesTest, KnownSpeciesAndGenus) {
    // The bracketed common name is part of the first label and must be gone from its
    // scientificName. Results are read by index, in the order of the labels.
    auto out =
        taxonomy::taxon_summaries(db(), {"Parus major (Great Tit)", "Accipiter"}, {"fr", "xx"});
    ASSERT_EQ(out.size(), 2u);

    const auto& tit = out[0];
    EXPECT_EQ(tit["scientificName"], "Parus major");
    EXPECT_EQ(tit["known"], true);
    EXPECT_EQ(tit["nodeId"], 7);
    EXPECT_EQ(tit["rank"], "species");
    EXPECT_EQ(tit["lineage"]["genus"], "Parus");
    // The expected code is read from the database, so this holds only while the fixture has an
    // eBird link for the species.
    EXPECT_EQ(tit["externalIds"]["ebird"],
              nlohmann::json(*db().external_links("Parus major")->ebird));
    // "xx" has no names, so it must yield the English one, which then serves as the reference for
    // French.
    const std::string english = tit["names"]["xx"];
    EXPECT_EQ(english, db().common_names({"Parus major"}, "en")->at("Parus major"));
    EXPECT_EQ(tit["names"]["fr"], english) << "French falls back to English";

    // A bare genus counts as unknown. Its scalar fields are null, but names stays an object and
    // externalIds keeps its four keys, so a reader can index both without checking.
    const auto& genus = out[1];
    EXPECT_EQ(genus["scientificName"], "Accipiter");
    EXPECT_EQ(genus["known"], false);
    EXPECT_TRUE(genus["nodeId"].is_null());
    EXPECT_TRUE(genus["rank"].is_null());
    EXPECT_TRUE(genus["lineage"].is_null());
    EXPECT_TRUE(genus["names"].is_object());
    for (const char* key : {"ebird", "gbif", "inat", "wikidata"})
        EXPECT_TRUE(genus["externalIds"][key].is_null());

    // The full key list is compared in alphabetical order, so adding or dropping a field fails
    // here.
    std::vector<std::string> keys;
    for (auto it = tit.begin(); it != tit.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"externalIds", "known", "lineage", "names", "nodeId",
                                              "rank", "scientificName"}));
}

TEST_F(TaxonSummariesTest, UnknownLabel) {
    // The blanks around the label are trimmed, and an unknown name gets an empty names object,
    // with no entry for the requested language.
    auto out = taxonomy::taxon_summaries(db(), {"  Draco imaginarius  "}, {"fr"});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["scientificName"], "Draco imaginarius");
    EXPECT_EQ(out[0]["known"], false);
    EXPECT_EQ(out[0]["names"], nlohmann::json::object());
}

} // namespace
