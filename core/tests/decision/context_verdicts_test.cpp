// Place context verdicts on the decision fixture: the worked example, inputs that give nothing,
// validated and geo-ranked detections, and the batching of the cells queries.
#include "core/taxonomy/context/context_verdicts.hpp"

#include "core/tests/decision/decision_test_support.hpp"

#include <nlohmann/json.hpp>

using namespace taxonomy;
using taxonomy::context::ContextZoneInput;
using decision_test::ok;

namespace {
class ContextVerdicts : public decision_test::DecisionFixture {};

// A confident bird: the first candidate leads the second by exactly the bird margin.
ContextZoneInput anchor_input(std::int64_t catalog_id, const char* label, float left) {
    ContextZoneInput in;
    in.group = "bird";
    // The second candidate has similarity 0.0, so the gap equals the first one's 0.08342755. That
    // sits exactly on the threshold and later yields strength 0.5.
    in.candidates = nlohmann::json::array({{{"catalogId", catalog_id}, {"confidence", 0.95}, {"label", label},
                                            {"cosineSimilarity", 0.08342755}},
                                           {{"catalogId", 777777}, {"confidence", 0.05}, {"cosineSimilarity", 0.0}}})
                        .dump();
    // The anchors lie along the top edge, away from the box of third_input, so covering plays no
    // part in these tests.
    in.bbox = {left, 0.0f, left + 0.1f, 0.1f};
    return in;
}

// The two scores are the only thing that varies. No similarity is given, and the second candidate
// has a common name but no label, so its scientific name has to be looked up by catalog id.
ContextZoneInput third_input(float first, float second) {
    ContextZoneInput in;
    in.group = "bird";
    in.candidates = nlohmann::json::array({{{"catalogId", 5010}, {"confidence", first}, {"label", "Nu longinqua"}},
                                           {{"catalogId", 5011}, {"confidence", second}, {"commonName", "Neighbour"}}})
                        .dump();
    in.bbox = {0.5f, 0.5f, 0.6f, 0.6f};
    return in;
}
} // namespace

TEST_F(ContextVerdicts, WorkedExample) {
    // Both anchors come first, so slot 2 of the answer belongs to the animal being judged.
    auto answer = ok(db().context_verdicts(
        {anchor_input(5000, "Mu borealis", 0.0f), anchor_input(4001, "Alpha one", 0.2f), third_input(0.55f, 0.45f)}));
    ASSERT_TRUE(answer.context);
    EXPECT_EQ(answer.context->anchors, (std::vector<std::string>{"Alpha one", "Mu borealis"}));
    ASSERT_EQ(answer.verdicts.size(), 3u);
    EXPECT_FALSE(answer.verdicts[0]);
    EXPECT_FALSE(answer.verdicts[1]);
    ASSERT_TRUE(answer.verdicts[2]);
    const std::string& text = *answer.verdicts[2];
    const auto items = nlohmann::json::parse(text);
    ASSERT_EQ(items.size(), 2u);
    // The input gave no label for 5011; this one is put together from the scientific name and the
    // common name.
    EXPECT_EQ(items[0]["label"], "Xi vicina (Neighbour)");
    // 0.55 is divided by 1.5 for lying outside the region, and 0.45 / (0.45 + 0.3667) = 0.551.
    EXPECT_NEAR(items[0]["confidence"].get<double>(), 0.551, 0.001);
    EXPECT_NEAR(items[1]["confidence"].get<double>(), 0.449, 0.001);
    // Only the entry that moved to the front explains itself; the displaced one carries no
    // context.
    EXPECT_FALSE(items[1].contains("context"));
    EXPECT_FALSE(items[0].contains("geoBadge") || items[0].contains("domestic"));
    // The text is compared as well as the parsed values, because key order is part of the stored
    // form. The number is cut after 0.55 so that its last digits do not matter.
    EXPECT_TRUE(text.starts_with(R"([{"catalogId":5011,"commonName":"Neighbour","confidence":0.55)"));
    // "was" and "wasConfidence" keep the former leader; 0.550000011920929 is the float 0.55f
    // widened to double. The second literal needs the x delimiter because its text contains a
    // closing parenthesis followed by a quote.
    EXPECT_NE(text.find(R"(,"context":{"anchors":["Alpha one","Mu borealis"],"strength":0.5,"was":"Nu longinqua",)"
                        R"x("wasConfidence":0.550000011920929},"label":"Xi vicina (Neighbour)","taxonomy":{)x"),
              std::string::npos)
        << text;

    // 0.6 and 0.4: the weights come out about equal and nothing changes.
    auto even = ok(db().context_verdicts(
        {anchor_input(5000, "Mu borealis", 0.0f), anchor_input(4001, "Alpha one", 0.2f), third_input(0.6f, 0.4f)}));
    // The context depends on the anchors alone, so it is still reported when no verdict follows
    // from it.
    EXPECT_TRUE(even.context);
    EXPECT_FALSE(even.verdicts[2]);
}

TEST_F(ContextVerdicts, GeoRankedValidatedAndDoubtfulDetections) {
    auto geo_ranked = third_input(0.55f, 0.45f);
    // A list already ranked by place is left alone, so location does not count twice. The anchors
    // still form their context.
    geo_ranked.geo_ranked = true;
    auto answer = ok(db().context_verdicts(
        {anchor_input(5000, "Mu borealis", 0.0f), anchor_input(4001, "Alpha one", 0.2f), geo_ranked}));
    EXPECT_TRUE(answer.context);
    EXPECT_FALSE(answer.verdicts[2]);

    // A validated detection anchors with score 1 and strength 1.0, and gets no entry itself.
    auto validated = anchor_input(4090, "Lambda distans", 0.2f);
    // The candidate list goes on naming Lambda distans, so the two sources disagree and the
    // validated name has to win. Its common name in parentheses is not part of the species name.
    validated.validated_species = "Alpha one (Great Alpha)";
    auto strong = ok(db().context_verdicts({anchor_input(5000, "Mu borealis", 0.0f), validated, third_input(0.55f, 0.45f)}));
    ASSERT_TRUE(strong.context);
    EXPECT_FLOAT_EQ(strong.context->strength, 1.0f);
    EXPECT_FALSE(strong.verdicts[1]);
    ASSERT_TRUE(strong.verdicts[2]);
    // The strength is written as 1.0 and not as 1, so it stays a floating-point number in the
    // stored text.
    EXPECT_NE(strong.verdicts[2]->find(R"("strength":1.0,)"), std::string::npos) << *strong.verdicts[2];

    // A first raw candidate that came through the dog prototypes cannot anchor.
    auto dog = anchor_input(4001, "Alpha one", 0.2f);
    // The candidates travel as JSON text, so the flag is added by parsing, changing the first
    // entry and writing the text again.
    auto raw = nlohmann::json::parse(dog.candidates);
    raw[0]["viaDogPrototype"] = true;
    dog.candidates = raw.dump();
    // Without this detection one anchor remains, and a context needs two.
    EXPECT_FALSE(ok(db().context_verdicts({anchor_input(5000, "Mu borealis", 0.0f), dog, third_input(0.55f, 0.45f)}))
                     .context);
}

TEST_F(ContextVerdicts, NothingToJudge) {
    auto one = ok(db().context_verdicts({third_input(0.55f, 0.45f)}));
    EXPECT_FALSE(one.context);
    // Even a lone detection gets its slot, so answers can be matched to inputs by position.
    ASSERT_EQ(one.verdicts.size(), 1u);
    EXPECT_FALSE(one.verdicts[0]);
    // An empty request is a valid one with an empty answer, not an error.
    EXPECT_TRUE(ok(db().context_verdicts({})).verdicts.empty());

    // Unparsable candidates: no raw candidates, nothing anchors.
    ContextZoneInput broken;
    broken.candidates = "not json";
    // The unreadable detection does not fail the call; it just leaves Alpha one as the single
    // anchor.
    auto answer = ok(db().context_verdicts({broken, anchor_input(4001, "Alpha one", 0.2f)}));
    EXPECT_FALSE(answer.context);
    EXPECT_EQ(answer.verdicts.size(), 2u);
}

TEST(ContextVerdictVariants, NoGeoDatabase) {
    testing_support::TempDir dir;
    // The taxonomy is there but the cells are not, so no species can have a range.
    auto db = decision_test::open_decision(dir.path(), [](auto& options) { options.write_geo = false; });
    const auto before = db.statements_run();
    auto answer = ok(db.context_verdicts(
        {anchor_input(5000, "Mu borealis", 0.0f), anchor_input(4001, "Alpha one", 0.2f), third_input(0.55f, 0.45f)}));
    EXPECT_FALSE(answer.context);
    // The shape of the answer does not change: three empty slots for three detections.
    EXPECT_EQ(answer.verdicts, (std::vector<std::optional<std::string>>(3)));
    // The call gives up before its first statement, so a missing geo database costs no taxonomy
    // lookups either.
    EXPECT_EQ(db.statements_run(), before);
}

TEST(ContextVerdictVariants, CellsOfManySpeciesAreReadInBatches) {
    // 401 filler species; the anchor with the highest node id falls in the second cells query.
    testing_support::TempDir dir;
    auto db = decision_test::open_decision(dir.path(), [](auto& options) {
        // Row i has node id 1000 + i and catalog id 10000 + i. Each filler has its own genus and
        // family, so the rule against related anchors cannot interfere.
        options.extra_taxonomy_sql.push_back(
            "INSERT INTO nodes SELECT 1000 + i, 'species', 'Filler' || i || ' sp', NULL, 'accepted', NULL, "
            "'Animalia', 'Chordata', 'Aves', 'Passeriformes', 'Fillidae' || i, 'Filler' || i, 'sp', false, NULL, "
            "NULL, 10000 + i FROM range(401) t(i)");
        // Node 1400 is the filler with i = 400, catalog id 10400. It gets one cell, at latitude 48
        // and longitude 2.
        options.extra_geo_sql.push_back("INSERT INTO geo_cells VALUES (1400, (48 + 90) * 361 + (2 + 180), 9)");
    });
    // Appends the ids from `from` up to but not including `to`, with tiny confidences behind the
    // leader, so the detection still anchors while its species swell the cells query.
    auto crowd = [](std::int64_t first, const char* label, std::int64_t from, std::int64_t to, float left) {
        auto in = anchor_input(first, label, left);
        auto raw = nlohmann::json::parse(in.candidates);
        for (std::int64_t id = from; id < to; ++id) raw.push_back({{"catalogId", id}, {"confidence", 0.0001}});
        in.candidates = raw.dump();
        return in;
    };
    // The two crowds bring 200 fillers each, and with 10400 and the named species the total passes
    // one batch of 400.
    auto answer = ok(db.context_verdicts({crowd(5000, "Mu borealis", 10000, 10200, 0.0f),
                                          crowd(10400, "Filler400 sp", 10200, 10400, 0.2f),
                                          third_input(0.55f, 0.45f)}));
    ASSERT_TRUE(answer.context);
    // Had the second batch been dropped, Filler400 sp would have no range and the context would be
    // gone.
    EXPECT_EQ(answer.context->anchors, (std::vector<std::string>{"Filler400 sp", "Mu borealis"}));
    EXPECT_TRUE(answer.verdicts[2]);
}

TEST(ContextVerdictHelpers, BinomialsAndBatches) {
    struct Case {
        const char* label;
        const char* binomial;
    };
    // The name ends at a space followed by a parenthesis and is trimmed at both ends. Without that
    // space the label stays whole, as the third case shows.
    static const Case cases[] = {
        {"Parus major (Great Tit)", "Parus major"},
        {"  Parus major  ", "Parus major"},
        {"Parus major(Great Tit)", "Parus major(Great Tit)"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(context::species_binomial(c.label), c.binomial) << c.label;

    // One id more than a batch holds, so ids 0 to 399 fill the first and 400 is left alone in the
    // second.
    std::vector<std::int64_t> ids(401);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
    auto batches = context::id_batches(ids, context::kCellQueryBatch);
    ASSERT_EQ(batches.size(), 2u);
    EXPECT_EQ(batches[0].size(), 400u);
    EXPECT_EQ(batches[1], (std::vector<std::int64_t>{400}));
    // No ids give no batches, rather than one empty batch that would turn into a query without
    // ids.
    EXPECT_TRUE(context::id_batches({}, 400).empty());
}
