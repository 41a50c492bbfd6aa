// Rank records of nodes and the compact lineage text of validated labels: species and
// rank-level forms, missing ranks, blank labels, the memo and failures that are not memoised.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using taxonomy::Taxonomy;
using taxonomy_test::ok;

namespace {
class ValidatedTaxonomy : public taxonomy_test::TaxonomyFixture {};
using Text = std::optional<std::string>;
} // namespace

TEST_F(ValidatedTaxonomy, LineageTexts) {
    struct Case {
        const char* label;
        Text expected;
    };
    static const Case cases[] = {
        {"Accipiter sp.",
         R"({"class":"Aves","family":"Accipitridae","genus":"Accipiter","kingdom":"Animalia",)"
         R"("order":"Accipitriformes","phylum":"Chordata","rank":"genus","species":"Accipiter sp."})"},
        // A family reached by its rank-level name has no genus.
        {"Sylviidae sp.",
         R"({"class":"Aves","family":"Sylviidae","genus":"","kingdom":"Animalia","order":"Passeriformes",)"
         R"("phylum":"Chordata","rank":"family","species":"Sylviidae sp."})"},
        // The common name in brackets is cut off.
        {"Parus major (Great Tit)",
         R"({"class":"Aves","family":"Paridae","genus":"Parus","kingdom":"Animalia","order":"Passeriformes",)"
         R"("phylum":"Chordata","species":"Parus major"})"},
        // No genus node above the species: the first word of its name.
        {"Baeolophus magnus",
         R"({"class":"Aves","family":"Paridae","genus":"Baeolophus","kingdom":"Animalia",)"
         R"("order":"Passeriformes","phylum":"Chordata","species":"Baeolophus magnus"})"},
        // No class in the lineage, unknown names, genus names without " sp.".
        {"Felis silvestris", std::nullopt},
        {"Nobody knows", std::nullopt},
        {"Accipiter", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db().validated_taxonomy_json(c.label), c.expected) << c.label;
}

TEST_F(ValidatedTaxonomy, BlankLabelsRunNoLookup) {
    std::size_t before = db().statements_run();
    for (const char* label : {"", "   ", "  (Great Tit)"})
        EXPECT_EQ(db().validated_taxonomy_json(label), std::nullopt);
    EXPECT_EQ(db().statements_run(), before);
}

TEST_F(ValidatedTaxonomy, MemoisedPerUntrimmedLabel) {
    auto first = db().validated_taxonomy_json("Tichodroma muraria");
    ASSERT_TRUE(first);
    std::size_t statements = db().statements_run();
    std::size_t entries = db().memo_size();
    EXPECT_EQ(db().validated_taxonomy_json("Tichodroma muraria"), first);
    EXPECT_EQ(db().statements_run(), statements);
    // A leading blank is another key with the same answer.
    EXPECT_EQ(db().validated_taxonomy_json(" Tichodroma muraria"), first);
    EXPECT_EQ(db().memo_size(), entries + 1);
}

TEST(ValidatedTaxonomyErrors, DatabaseFailureIsNotMemoised) {
    testing_support::TempDir dir;
    auto db = taxonomy_test::open_fixture(dir.path(), {.without = {"nodes"}});
    std::size_t entries = db.memo_size();
    EXPECT_EQ(db.validated_taxonomy_json("Parus major"), std::nullopt);
    EXPECT_EQ(db.validated_taxonomy_json("Accipiter sp."), std::nullopt);
    EXPECT_EQ(db.memo_size(), entries);
    // The uncached form reports the failure instead of "not found".
    EXPECT_FALSE(db.validated_taxonomy_json_uncached("Parus major"));
}

TEST_F(ValidatedTaxonomy, TaxonomyOfNodes) {
    auto records = ok(db().taxonomy_of({7, 999, 3}));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records.at(7), (Taxonomy{"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae",
                                       "Parus", "major"}));
    EXPECT_EQ(records.at(3), (Taxonomy{"Animalia", "Chordata", "Aves", {}, {}, {}, {}}));

    std::size_t before = db().statements_run();
    EXPECT_TRUE(ok(db().taxonomy_of({})).empty());
    EXPECT_EQ(db().statements_run(), before);
}

TEST(TaxonomyRecord, JsonRoundTrip) {
    EXPECT_EQ(
        nlohmann::json(Taxonomy{}).dump(),
        R"({"class":null,"family":null,"genus":null,"kingdom":null,"order":null,"phylum":null,"species":null})");
    Taxonomy full{"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae", "Parus", "major"};
    EXPECT_EQ(taxonomy::taxonomy_from_json(nlohmann::json(full)), full);

    // The rank-level text reads fine: "rank" is ignored, missing keys are absent.
    auto partial = taxonomy::taxonomy_from_json(
        nlohmann::json::parse(R"({"species":"Accipiter sp.","rank":"genus"})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, (Taxonomy{{}, {}, {}, {}, {}, {}, "Accipiter sp."}));

    auto not_object = taxonomy::taxonomy_from_json(nlohmann::json::array());
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().message, "invalid type: sequence, expected struct Taxonomy");
    auto wrong_member = taxonomy::taxonomy_from_json(nlohmann::json::parse(R"({"genus":5})"));
    ASSERT_FALSE(wrong_member);
    EXPECT_EQ(wrong_member.error().code, Errc::parse);
}
