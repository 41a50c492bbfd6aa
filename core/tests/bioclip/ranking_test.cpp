// Species ranking on the fixture catalog and index: filters, softmax, JSON form, shard merging and
// the recomputation of stored confidences.
#include "core/bioclip/engine.hpp"
#include "core/bioclip/ranking.hpp"

#include "core/tests/bioclip/bioclip_fixtures.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iterator>

namespace {

namespace fs = std::filesystem;

// The setup lives in SetUp and not in a constructor because the ASSERT macros need a function they
// can return from. If one fails there, GoogleTest does not run the test body, so engine is not
// used while null.
struct RankingFixture : ::testing::Test {
    bioclip_fixtures::LogCapture log;
    testing_support::TempDir dir;
    std::unique_ptr<bioclip::BioclipEngine> engine;
    void SetUp() override {
        bioclip_fixtures::write_ranking_fixture(dir.path());
        auto catalog = bioclip::load_catalog(dir / "catalog.json");
        ASSERT_TRUE(catalog.has_value());
        // The catalog size is read here, before the catalog is moved into the engine below.
        auto set = bioclip::load_index_set(dir / "species.usearch", catalog->size());
        ASSERT_TRUE(set.has_value()) << set.error().message;
        engine = std::make_unique<bioclip::BioclipEngine>(
            std::vector<bioclip::ModelSession>{bioclip_fixtures::cpu_session()},
            std::move(*catalog), std::move(*set));
    }
};

std::vector<std::string> labels(const std::vector<bioclip::SpeciesResult> &list) {
    std::vector<std::string> out;
    for (const auto &r : list)
        out.push_back(r.label);
    return out;
}

TEST_F(RankingFixture, RankEmbeddingKeepsAnimalsAboveTheFloor) {
    auto ranked = engine->rank_embedding(usearch_fixture::axis(0), 5);
    ASSERT_TRUE(ranked.has_value()) << ranked.error().message;
    // The plant (0.97), the lower-case kingdom (0.95) and the row without kingdom (0.93) are
    // nearer but never returned; the fox at 0.49 is under the floor.
    EXPECT_EQ(labels(*ranked),
              (std::vector<std::string>{"Parus major (Great Tit)", "Corvus corax (Raven)",
                                        "Nymphalidae", "Canis lupus (Gray Wolf)"}));
    ASSERT_EQ(ranked->size(), 4u);
    EXPECT_NEAR((*ranked)[0].cosine, 0.90f, 1e-5f);
    // The id is the row's place in the catalog, not its rank: the raven is second in the list but
    // keeps id 7.
    EXPECT_EQ((*ranked)[0].catalog_id, 0u);
    EXPECT_EQ((*ranked)[1].catalog_id, 7u);
    // Softmax of the cosines 0.90, 0.80, 0.70, 0.60 at the temperature-scaled logit scale
    // 98.8645 x 0.5, worked out with numpy in double precision (the stored cosines are exact to
    // about 1e-5, which moves each confidence by well under 0.1 %).
    const double expected[] = {9.9286844061e-01, 7.0807028011e-03, 5.0496470737e-05,
                               3.6011870976e-07};
    // Neighbouring cosines differ by 0.1, so each confidence is about exp(-49.43 x 0.1) = 0.0071
    // times the one before. The values span more than six orders of magnitude, so the tolerance is
    // relative. A fixed one would accept zero for the last.
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_NEAR((*ranked)[i].confidence, expected[i], 1e-3 * expected[i]) << i;

    // With the floor set to the lowest float, the fox at 0.49 comes back in last place.
    auto unfiltered =
        engine->rank(usearch_fixture::axis(0), 10, 2048, std::numeric_limits<float>::lowest());
    ASSERT_TRUE(unfiltered.has_value());
    EXPECT_EQ(unfiltered->back().label, "Vulpes vulpes");

    // The three nearest neighbours are all filtered out, so cutting to two before filtering would
    // return nothing.
    auto two = engine->rank_embedding(usearch_fixture::axis(0), 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->size(), 2u); // cut at two survivors, not two neighbours
    auto none = engine->rank_embedding(usearch_fixture::axis(0), 0);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    // Softmax runs after the cut: a lone survivor gets 1, whereas the same bird had about 0.993
    // among four.
    auto single = engine->rank(usearch_fixture::axis(0), 1, 2048, 0.5f);
    ASSERT_TRUE(single.has_value());
    ASSERT_EQ(single->size(), 1u);
    EXPECT_FLOAT_EQ(single->front().confidence, 1.0f);
}

TEST_F(RankingFixture, JsonForm) {
    auto ranked = engine->rank_embedding(usearch_fixture::axis(0), 5);
    ASSERT_TRUE(ranked.has_value());
    // Parsed as ordered_json because the plain json type sorts its keys, which would hide the
    // order checked below.
    const auto json = nlohmann::ordered_json::parse(bioclip::to_json_text(*ranked));
    ASSERT_EQ(json.size(), 4u);
    std::vector<std::string> keys;
    for (const auto &[key, value] : json[0].items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"label", "taxonomy", "commonName", "confidence",
                                              "cosineSimilarity", "catalogId"}));
    EXPECT_EQ(
        json[0]["taxonomy"].dump(),
        R"({"class":"Aves","family":"Paridae","genus":"Parus","kingdom":"Animalia","order":"Passeriformes","phylum":"Chordata","species":"major"})");
    // A species without a common name keeps the key with a null value.
    EXPECT_TRUE(json[2]["commonName"].is_null());
    EXPECT_EQ(json[1]["catalogId"], 7);

    // Takes a copy, so the dog fields are set without touching the ranked list. The values 0.1 and
    // 0.6 have no exact float form, and the text must show them short, not as 0.10000000149.
    bioclip::SpeciesResult dog = (*ranked)[3];
    dog.confidence = 0.1f;
    dog.via_dog_prototype = true;
    dog.dog_prototype_cos = 0.6f;
    const std::string text = bioclip::to_json_text(dog);
    EXPECT_NE(text.find("\"confidence\":0.1,"), std::string::npos) << text;
    // The two dog keys come last, as the closing brace in the pattern shows. The ordinary entry
    // checked above has neither of them.
    EXPECT_NE(text.find("\"viaDogPrototype\":true,\"dogPrototypeCos\":0.6}"), std::string::npos)
        << text;
    auto back = bioclip::species_results_from_json_text("[" + text + "]");
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->front().label, dog.label);
    EXPECT_TRUE(back->front().via_dog_prototype);
    EXPECT_EQ(back->front().dog_prototype_cos, std::optional<float>(0.6f));
    // The embedding is not part of the JSON, so it is null after reading back.
    EXPECT_EQ(back->front().embedding, nullptr);
    // A label of the wrong type fails the whole text instead of dropping that entry.
    EXPECT_FALSE(bioclip::species_results_from_json_text("[{\"label\":3}]").has_value());
}

// Key 0 is in both shards and keys 1 and 2 are in one each, which tests both the merging of
// duplicates and the cut.
TEST_F(RankingFixture, ShardMerge) {
    auto write = [&](const fs::path &path, std::vector<std::pair<std::uint64_t, float>> entries) {
        std::vector<std::pair<std::uint64_t, std::vector<float>>> vectors;
        for (auto [key, cos] : entries)
            vectors.emplace_back(key, usearch_fixture::at_cosine(cos, key + 1));
        ASSERT_TRUE(usearch_fixture::write_index(path, vectors));
    };
    write(dir / "a.usearch", {{0, 0.90f}, {1, 0.80f}});
    write(dir / "b.usearch", {{0, 0.95f}, {2, 0.80f}});
    auto a = bioclip::load_index(dir / "a.usearch", 0);
    auto b = bioclip::load_index(dir / "b.usearch", 0);
    ASSERT_TRUE(a && b);
    const std::vector<std::shared_ptr<const bioclip::VectorIndex>> shards{*a, *b};
    auto merged = bioclip::search_shards(shards, usearch_fixture::axis(0), 3);
    ASSERT_TRUE(merged.has_value());
    EXPECT_EQ(merged->keys, (std::vector<std::uint64_t>{0, 1, 2}));
    // Distance is 1 - cosine: shard b gives 0.05 for key 0 and shard a gives 0.10. Keys 1 and 2
    // are both at 0.20.
    EXPECT_NEAR(merged->distances[0], 0.05f, 1e-5f); // the smaller distance of key 0
    // The limit counts distinct keys. The two nearest hits are both key 0, so cutting before
    // merging would leave a single key.
    auto two = bioclip::search_shards(shards, usearch_fixture::axis(0), 2);
    ASSERT_TRUE(two.has_value());
    EXPECT_EQ(two->keys, (std::vector<std::uint64_t>{0, 1}));
    auto empty = bioclip::search_shards({}, usearch_fixture::axis(0), 3);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->keys.empty());
    // A query of three floats does not have the dimension of the index, and the search error must
    // come through the merge.
    auto wrong = bioclip::search_shards(shards, std::vector<float>(3, 1.0f), 3);
    ASSERT_FALSE(wrong.has_value());
    EXPECT_TRUE(wrong.error().message.starts_with("usearch search: "));
}

TEST(Ranking, NeighboursOutsideTheCatalogAreSkipped) {
    const std::vector<bioclip::CatalogRow> catalog = {
        {{"Animalia", "C", "Aves", "P", "F", "Genus", "one"}, std::nullopt},
        {{}, std::nullopt},
    };
    // The nearest key, 5, lies beyond the two catalog rows and key 1 has no kingdom. Key 0 at
    // distance 0.2 has a cosine of 0.8, passes the floor and, being alone, gets confidence 1.
    bioclip::Neighbours n{{5, 1, 0}, {0.0f, 0.1f, 0.2f}};
    const auto out = bioclip::rank_neighbours_filtered(n, catalog, 5, 0.5f);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].label, "Genus one");
    EXPECT_FLOAT_EQ(out[0].confidence, 1.0f);
    EXPECT_TRUE(bioclip::rank_neighbours_filtered({}, catalog, 5, 0.5f).empty());
}

TEST(Ranking, RescaleStoredConfidences) {
    struct Case {
        const char *input;
        bool absent;
    };
    // There is no partial result. One zero or non-numeric cosine rejects the whole list, and a
    // list holding nothing but a dog-prototype entry has nothing to compute from.
    static const Case absent[] = {
        {"[]", true},
        {"{}", true},
        {"not json", true},
        {R"([{"viaDogPrototype":true,"cosineSimilarity":0.7}])", true},
        {R"([{"cosineSimilarity":0.7},{"cosineSimilarity":0}])", true},
        {R"([{"cosineSimilarity":"0.7"}])", true},
    };
    for (const auto &c : absent)
        EXPECT_FALSE(bioclip::rescale_candidates_json(c.input).has_value()) << c.input;

    // The dog entry is left out of the softmax and then takes the highest confidence, replacing
    // its old 0.9. Entry b starts without a confidence and receives one. With 0.1 between the
    // cosines, the first is 1 / (1 + 0.00713) = 0.9929.
    auto out = bioclip::rescale_candidates_json(
        R"([{"viaDogPrototype":true,"confidence":0.9,"cosineSimilarity":0.6,"label":"dog"},)"
        R"({"label":"a","cosineSimilarity":0.8,"confidence":0.2},{"label":"b","cosineSimilarity":0.7}])");
    ASSERT_TRUE(out.has_value());
    const auto json = nlohmann::json::parse(*out);
    // Softmax of the cosines 0.8 and 0.7 (worked out with numpy); the dog entry is left out.
    EXPECT_NEAR(json[1]["confidence"].get<double>(), 0.9929189371, 1e-6);
    EXPECT_NEAR(json[2]["confidence"].get<double>(), 0.0070810629, 1e-6);
    EXPECT_EQ(json[0]["confidence"], json[1]["confidence"]);
    EXPECT_EQ(json[0]["label"], "dog");
    // Keys are sorted inside each object, but the entries themselves keep their input order.
    EXPECT_EQ(out->substr(0, 15), "[{\"confidence\":"); // keys come out sorted
}

} // namespace
