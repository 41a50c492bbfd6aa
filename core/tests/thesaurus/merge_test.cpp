// The re-import merge: same paths, moved keywords, vanished and new leaves, manual choices.
#include "core/thesaurus/merge.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace merge_test {

using thesaurus::LeafStatus;
using thesaurus::MappedLeaf;
using thesaurus::MatchMethod;

// Builds a leaf as a new import delivers it before a match is found: unresolved, with a warning
// and a suggestion, so that the tests can see which of these a merge replaces.
MappedLeaf fresh_leaf(std::vector<std::string> segments) {
    MappedLeaf leaf;
    // The key must be computed before the next line moves the segments away.
    leaf.path_key = thesaurus::path_key(segments);
    leaf.segments = std::move(segments);
    leaf.status = LeafStatus::unresolved;
    leaf.warning = "siblings_disagree";
    leaf.suggestion = "Larus argentatus";
    leaf.source = "csv:new.txt";
    return leaf;
}

// Starts from a fresh leaf and sets what a choice by hand fills in. The form and the old source
// differ from the fresh values, so a merged leaf shows which side each of them came from.
MappedLeaf manual_leaf(std::vector<std::string> segments) {
    MappedLeaf leaf = fresh_leaf(std::move(segments));
    leaf.status = LeafStatus::manual;
    leaf.method = MatchMethod::manual;
    leaf.node_id = 500;
    leaf.scientific = "Larus michahellis";
    leaf.form = "Larus michahellis atlantis";
    leaf.warning.reset();
    leaf.source = "csv:old.txt";
    return leaf;
}

// Differs from a fresh leaf only in its status and species, which is enough to stand for a match
// made without a manual choice.
MappedLeaf resolved_leaf(std::vector<std::string> segments) {
    MappedLeaf leaf = fresh_leaf(std::move(segments));
    leaf.status = LeafStatus::resolved;
    leaf.scientific = "Parus major";
    return leaf;
}

// ordered_json keeps the members in the order they were added, so the text can be compared as a
// whole.
std::string stats_of(const thesaurus::MergeStats& stats) { return nlohmann::ordered_json(stats).dump(); }

TEST(ThesaurusMerge, Cases) {
    struct Case {
        const char* name;
        std::vector<MappedLeaf> saved;
        std::vector<MappedLeaf> fresh;
        const char* stats;
    };
    // Leaves are paired by path key first, and the rest by their last segment. The second way
    // needs exactly one leaf on each side: "Gull" and "gull " pair up as moved, but one new "male"
    // against two vanished ones pairs with neither, giving one added and two removed. A manual
    // choice that moved counts under both moved and kept_manual.
    const Case cases[] = {
        {"same thesaurus again",
         {manual_leaf({"Birds", "Gulls", "Gull"}), resolved_leaf({"Birds", "Tits", "Tit"})},
         {fresh_leaf({"birds", " GULLS ", "Gull"}), fresh_leaf({"Birds", "Tits", "Tit"})},
         R"({"added":0,"removed":0,"moved":0,"kept_manual":1})"},
        {"moved keyword",
         {manual_leaf({"Birds", "Gulls", "Gull"})},
         {fresh_leaf({"Birds", "Larids", "gull "})},
         R"({"added":0,"removed":0,"moved":1,"kept_manual":1})"},
        {"two vanished, one new",
         {resolved_leaf({"Birds", "Tits", "male"}), resolved_leaf({"Birds", "Gulls", "male"})},
         {fresh_leaf({"Birds", "Wrens", "male"})},
         R"({"added":1,"removed":2,"moved":0,"kept_manual":0})"},
        {"two new, one vanished",
         {manual_leaf({"Birds", "Tits", "male"})},
         {fresh_leaf({"Birds", "Wrens", "male"}), fresh_leaf({"Birds", "Gulls", "male"})},
         R"({"added":2,"removed":1,"moved":0,"kept_manual":0})"},
        {"nothing saved", {}, {fresh_leaf({"A"}), fresh_leaf({"B"})}, R"({"added":2,"removed":0,"moved":0,"kept_manual":0})"},
        {"nothing fresh", {manual_leaf({"A"}), resolved_leaf({"B"})}, {}, R"({"added":0,"removed":2,"moved":0,"kept_manual":0})"},
    };
    for (const auto& c : cases) {
        const auto fresh_keys = [&] {
            std::vector<std::string> keys;
            for (const auto& leaf : c.fresh) keys.push_back(leaf.path_key);
            return keys;
        }();
        auto merged = thesaurus::merge_reimport(c.saved, c.fresh);
        EXPECT_EQ(stats_of(merged.stats), c.stats) << c.name;
        ASSERT_EQ(merged.leaves.size(), c.fresh.size()) << c.name;
        // The result follows the new import leaf by leaf, in its order and with its path keys.
        // Saved leaves that vanished are counted but not returned.
        for (std::size_t i = 0; i < fresh_keys.size(); ++i) EXPECT_EQ(merged.leaves[i].path_key, fresh_keys[i]) << c.name;
    }
}

// A moved manual leaf hands over its status, method, species, form and node id, and its cleared
// warning. Path, alternatives and source stay those of the new import.
TEST(ThesaurusMerge, CarriedChoiceKeepsTheNewImportsOwnFields) {
    MappedLeaf fresh = fresh_leaf({"Birds", "Larids", "Gull"});
    fresh.alternatives = {{1, "A a", std::nullopt}};
    auto merged = thesaurus::merge_reimport({manual_leaf({"Birds", "Gulls", "Gull"})}, {fresh});
    ASSERT_EQ(merged.leaves.size(), 1u);
    const MappedLeaf& leaf = merged.leaves[0];
    EXPECT_EQ(leaf.status, LeafStatus::manual);
    EXPECT_EQ(leaf.method, MatchMethod::manual);
    EXPECT_EQ(leaf.scientific, "Larus michahellis");
    EXPECT_EQ(leaf.form, "Larus michahellis atlantis");
    EXPECT_EQ(leaf.node_id, 500);
    EXPECT_FALSE(leaf.warning);
    EXPECT_EQ(leaf.suggestion, "Larus argentatus");
    EXPECT_EQ(leaf.alternatives.size(), 1u);
    EXPECT_EQ(leaf.source, "csv:new.txt");
    EXPECT_EQ(leaf.segments, (std::vector<std::string>{"Birds", "Larids", "Gull"}));

    // A saved leaf resolved by the matcher carries nothing over.
    auto plain = thesaurus::merge_reimport({resolved_leaf({"Birds", "Gulls", "Gull"})}, {fresh});
    // The pair is found by the last segment as above, but the saved status is resolved and not
    // manual, so the new verdict and its warning stand.
    EXPECT_EQ(plain.leaves[0].status, LeafStatus::unresolved);
    EXPECT_EQ(plain.leaves[0].warning, "siblings_disagree");
}

} // namespace merge_test
