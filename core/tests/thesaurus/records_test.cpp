// JSON of thesaurus leaves, verdicts paired with leaves, and the keyword paths of species.
#include "core/thesaurus/records.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace records_test {

using thesaurus::LeafStatus;
using thesaurus::MappedLeaf;
using thesaurus::MatchMethod;
using thesaurus::ThesaurusCandidate;

// Checks the exact text that is written, and then that reading the text back gives an equal leaf.
TEST(ThesaurusRecords, LeafJsonRoundTrip) {
    MappedLeaf resolved;
    resolved.path_key = "birds|gulls";
    resolved.segments = {"Birds", "Gulls"};
    resolved.status = LeafStatus::resolved;
    resolved.method = MatchMethod::sibling;
    resolved.node_id = 500;
    resolved.scientific = "Larus michahellis";
    resolved.source = "csv:list.txt";
    // Members come in a fixed order and none is left out: an optional without a value is written
    // as null and an empty list as []. A new field in the leaf changes this text.
    EXPECT_EQ(nlohmann::ordered_json(resolved).dump(),
              R"({"pathKey":"birds|gulls","segments":["Birds","Gulls"],"synonyms":[],"status":"resolved",)"
              R"("method":"sibling","nodeId":500,"scientific":"Larus michahellis","form":null,"warning":null,)"
              R"("suggestionNodeId":null,"suggestion":null,"suggestionForm":null,"alternatives":[],)"
              R"("source":"csv:list.txt"})");

    MappedLeaf ambiguous;
    ambiguous.path_key = "x";
    ambiguous.segments = {"X"};
    ambiguous.warning = "ambiguous";
    // One alternative lacks a form and the other has one, so both shapes go through the round trip
    // below.
    ambiguous.alternatives = {{512, "Phalacrocorax carbo", std::nullopt}, {500, "Larus michahellis", "Larus michahellis atlantis"}};
    const auto text = nlohmann::ordered_json(ambiguous).dump();
    EXPECT_NE(text.find(R"("alternatives":[{"nodeId":512,"scientific":"Phalacrocorax carbo","form":null},)"),
              std::string::npos);
    for (const MappedLeaf& leaf : {resolved, ambiguous}) {
        // Parsing into plain json sorts the members by name, so the reader has to find them by
        // name and cannot rely on the written order.
        auto back = thesaurus::mapped_leaf_from_json(nlohmann::json::parse(nlohmann::ordered_json(leaf).dump()));
        ASSERT_TRUE(back) << back.error().message;
        // The whole leaf is compared, so a field that is written but not read back, or the
        // reverse, fails here once it holds more than its default.
        EXPECT_EQ(*back, leaf);
    }
}

TEST(ThesaurusRecords, LeafJsonReading) {
    struct Case {
        const char* json;
        const char* error; // empty: reads
    };
    // Path key and segments are required, while synonyms, alternatives and source may be missing.
    // Unknown members are ignored. Status and method names are case-sensitive, so "Resolved" is
    // refused. A node id given as the text "7" is not converted, and an alternative without its
    // node id fails the whole leaf.
    const Case cases[] = {
        {R"({"pathKey":"a","segments":["A"],"status":"manual","extra":1})", ""},
        {R"({"segments":["A"],"status":"manual"})", "missing field `pathKey`"},
        {R"({"pathKey":"a","status":"manual"})", "missing field `segments`"},
        {R"({"pathKey":"a","segments":["A"],"status":"Resolved"})",
         "unknown variant `Resolved`, expected one of `resolved`, `manual`, `unresolved`, `not_species`"},
        {R"({"pathKey":"a","segments":["A"],"status":"manual","method":"guess"})",
         "unknown variant `guess`, expected one of `exact`, `normalized`, `sibling`, `spelling`, `manual`"},
        {R"({"pathKey":"a","segments":["A"],"status":"manual","nodeId":"7"})", "invalid type for `nodeId`, expected an integer"},
        {R"({"pathKey":"a","segments":["A"],"status":"manual","alternatives":[{"scientific":"X"}]})", "missing field `nodeId`"},
    };
    for (const auto& c : cases) {
        auto leaf = thesaurus::mapped_leaf_from_json(nlohmann::json::parse(c.json));
        if (*c.error == '\0') {
            ASSERT_TRUE(leaf) << c.json << ": " << leaf.error().message;
            // Members that are absent read as empty lists and an empty source, not as errors.
            EXPECT_TRUE(leaf->synonyms.empty());
            EXPECT_TRUE(leaf->alternatives.empty());
            EXPECT_EQ(leaf->source, "");
        } else {
            ASSERT_FALSE(leaf) << c.json;
            EXPECT_EQ(leaf.error().message, c.error) << c.json;
        }
    }
}

// Leaves and verdicts are paired by index and the shorter list sets the length: three leaves and
// two verdicts give two records, and "Extra" is dropped. Verdicts must therefore be in the order
// of the leaves.
TEST(ThesaurusRecords, ToMappedPairsByPosition) {
    const std::vector<thesaurus::ThesaurusLeaf> leaves = {
        {{" Birds ", "Gulls"}, {"Laridae"}}, {{"Birds", "Tits"}, {}}, {{"Birds", "Extra"}, {}}};
    thesaurus::Resolution resolved;
    resolved.status = LeafStatus::resolved;
    resolved.method = MatchMethod::exact;
    resolved.candidate = ThesaurusCandidate{"Larus michahellis", "Charadriiformes", "Larus michahellis atlantis", 500, true};
    // The first argument is the suggestion and the second the alternatives. This shape has no
    // candidate of its own, which is why the record's species stays unset below.
    const auto ambiguous = thesaurus::Resolution::ambiguous(
        ThesaurusCandidate{"Parus major", "Passeriformes", std::nullopt, 7, false},
        {ThesaurusCandidate{"Cyanistes caeruleus", "", std::nullopt, 13, false}});
    const auto mapped = thesaurus::to_mapped(leaves, {resolved, ambiguous}, "lrcat:Main");
    ASSERT_EQ(mapped.size(), 2u);
    // The key is computed from the leaf's segments, so the blanks around " Birds " are gone from
    // it.
    EXPECT_EQ(mapped[0].path_key, "birds|gulls");
    EXPECT_EQ(mapped[0].synonyms, (std::vector<std::string>{"Laridae"}));
    EXPECT_EQ(mapped[0].form, "Larus michahellis atlantis");
    EXPECT_EQ(mapped[0].node_id, 500);
    // An ambiguous verdict is stored as unresolved; the warning text is what tells it from a leaf
    // without any match.
    EXPECT_EQ(mapped[1].status, LeafStatus::unresolved);
    EXPECT_EQ(mapped[1].warning, "ambiguous");
    EXPECT_EQ(mapped[1].suggestion, "Parus major");
    EXPECT_EQ(mapped[1].suggestion_node_id, 7);
    EXPECT_EQ(mapped[1].alternatives, (std::vector<thesaurus::Alternative>{{13, "Cyanistes caeruleus", std::nullopt}}));
    EXPECT_FALSE(mapped[1].scientific);
    EXPECT_EQ(mapped[1].source, "lrcat:Main");
}

TEST(ThesaurusRecords, PathsForSpecies) {
    // The helper leaves the path key unset, so the results below must come from the segments
    // alone.
    auto mapped = [](std::vector<std::string> segments, LeafStatus status, std::optional<std::string> scientific,
                     std::optional<std::string> suggestion = std::nullopt) {
        MappedLeaf leaf;
        leaf.segments = std::move(segments);
        leaf.status = status;
        leaf.scientific = std::move(scientific);
        leaf.suggestion = std::move(suggestion);
        return leaf;
    };
    // Only resolved and manual leaves count. The "male" leaf merely has Parus major as a
    // suggestion, and the last one is marked as no species although a name is set, so both stay
    // out. The first and third leaves share a path, which must appear once.
    const std::vector<MappedLeaf> leaves = {
        mapped({"Birds", "Tits", "Great Tit"}, LeafStatus::resolved, "Parus major"),
        mapped({"Birds", "Gulls"}, LeafStatus::manual, "Larus michahellis"),
        mapped({"Birds", "Tits", "Great Tit"}, LeafStatus::manual, "Parus major"),
        mapped({"Birds", "Tits"}, LeafStatus::resolved, "Parus major"),
        mapped({"Birds", "Tits", "male"}, LeafStatus::unresolved, std::nullopt, "Parus major"),
        mapped({"Birds", "Other"}, LeafStatus::not_species, "Parus major"),
    };
    // The paths are sorted segment by segment, and a path comes before its own extensions.
    // {"Birds", "Tits"} is therefore first although its leaf stands later in the input.
    EXPECT_EQ(thesaurus::paths_for(leaves, {"Parus major"}),
              (std::vector<std::vector<std::string>>{{"Birds", "Tits"}, {"Birds", "Tits", "Great Tit"}}));
    // With no species asked for, no leaf can match and the result is empty, not the full list.
    EXPECT_TRUE(thesaurus::paths_for(leaves, {}).empty());
}

} // namespace records_test
