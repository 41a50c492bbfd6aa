// Keyword-list parsing, catalog keyword trees, path keys and de-duplication.
#include "core/thesaurus/leaves.hpp"

#include "core/thesaurus/mapped_leaf.hpp"

#include <gtest/gtest.h>

namespace leaves_test {

using thesaurus::ThesaurusLeaf;
using Leaves = std::vector<ThesaurusLeaf>;

// Renders a result as one line, so that a table row can hold the whole expectation. A leaf is its
// segments joined by ">", then each synonym in braces, then "; ", which is why the expected texts
// end in a blank. A failure becomes "error " and its message.
std::string shown(const Result<Leaves>& leaves) {
    if (!leaves) return "error " + leaves.error().message;
    std::string out;
    for (const auto& leaf : *leaves) {
        for (std::size_t i = 0; i < leaf.segments.size(); ++i) out += (i ? ">" : "") + leaf.segments[i];
        for (const auto& s : leaf.synonyms) out += " {" + s + "}";
        out += "; ";
    }
    return out;
}

TEST(ThesaurusParse, Formats) {
    struct Case {
        const char* name;
        std::string text;
        const char* expected;
    };
    // The byte order mark, the blanks in front and the mixed case must not keep the header from
    // being recognised, as it is what switches the parser to CSV.
    const std::string header = "\xEF\xBB\xBF  \tInclude ON Export,Export Synonyms,Private,Persistent,Name\r\n";
    // A deeper indent means a child of the line above, however many tabs are added: after the jump
    // both Robin and Wren sit under Birds. Synonyms count only below a leaf, so those before any
    // keyword or under a parent are dropped. A repeated path keeps its first spelling. In CSV a
    // short row is skipped, and unquoted commas past the fourth belong to the name, as in "Gull,
    // common".
    const Case cases[] = {
        {"indented", "Birds\n\tGulls\n\t\tYellow-legged Gull\n\t\t{Larus michahellis}\n\tTerns\n",
         "Birds>Gulls>Yellow-legged Gull {Larus michahellis}; Birds>Terns; "},
        {"crlf and trailing blanks", "Birds  \r\n\tRobin \r\n", "Birds>Robin; "},
        {"category", "[Birds]\n\tRobin\n[Mammals]\n[]\n", "Birds>Robin; Mammals; []; "},
        {"synonym before any keyword and under an inner keyword", "{Lost}\nBirds\n{Aves}\n\tRobin\n",
         "Birds>Robin; "},
        {"jump of three tabs", "Birds\n\t\t\tRobin\n\tWren\n", "Birds>Robin; Birds>Wren; "},
        {"same path twice, other case and blanks", "Birds\n\tRobin\n BIRDS \n\t robin\n", "Birds>Robin; "},
        {"csv", header + "1,1,1,1,Gulls\n1,1,1,1,\t\tHerring Gull\n1,1,1\n1,1,1,1,Gull, common\n",
         "Gulls>Herring Gull; Gull, common; "},
        {"csv quotes", header + "1,1,1,1,  \"Say \"\"hi\"\", gull\"  \r\n", "Say \"hi\", gull; "},
        {"csv header only", header, "error empty_thesaurus"},
        {"only synonyms", "{a}\n{b}\n", "error empty_thesaurus"},
        {"only blanks", " \n\t\n", "error empty_thesaurus"},
        {"nothing", "", "error empty_thesaurus"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(thesaurus::parse_thesaurus(c.text)), c.expected) << c.name;
}

TEST(ThesaurusParse, DepthOfCsvField) {
    // The header is accepted on its first column name alone, the other four being arbitrary here.
    // The tabs that give the depth stand inside the fifth field, not at the start of the row.
    const std::string text = "include on export,a,b,c,d\nx,x,x,x,Gulls\nx,x,x,x,\t\tGull\nx,x,x,x,\tTern\n";
    // Gull sits two tabs below Gulls, Tern one: both are leaves under Gulls.
    EXPECT_EQ(shown(thesaurus::parse_thesaurus(text)), "Gulls>Gull; Gulls>Tern; ");
}

// Each segment is trimmed of Unicode blanks, such as the no-break space and the em space, and
// lower-cased beyond ASCII. The segments are then joined with "|". A bar inside a segment is not
// escaped, so a key serves for comparing and cannot be split back into segments.
TEST(ThesaurusPathKey, UnicodeTrimAndLowerCase) {
    EXPECT_EQ(thesaurus::path_key({"Birds", "Gulls"}), thesaurus::path_key({" birds\u00A0", "GULLS"}));
    EXPECT_EQ(thesaurus::path_key({"\u2003\u00C9PERVIER\t", "a|B"}), "\u00E9pervier|a|b");
    EXPECT_EQ(thesaurus::path_key({}), "");
}

TEST(ThesaurusTree, LeavesOfCatalogRecords) {
    // Each row is an id, an optional parent id and an optional name. A leaf is a named row that no
    // other row has as its parent.
    const std::vector<lrcat::KeywordRow> rows = {
        {1, std::nullopt, "Birds"},
        {2, 1, "Gulls"},
        {3, 2, " Herring Gull "},
        {4, std::nullopt, "Birds of prey"},
        {5, 4, "Buteo buteo"},
        {6, std::nullopt, "apus"},
        {7, std::nullopt, "Mammals"}, // its only child has no name: not a leaf
        {8, 7, std::nullopt},
        {9, std::nullopt, std::nullopt}, // a nameless ancestor adds nothing
        {10, 9, "Loner"},
        {14, std::nullopt, "  "},
        {15, 1, "gulls"},
    };
    const std::unordered_map<std::int64_t, std::vector<std::string>> synonyms = {{3, {"Larus argentatus"}}};
    const Leaves leaves = thesaurus::leaves_from_tree(rows, synonyms);
    std::string keys;
    for (const auto& leaf : leaves) keys += thesaurus::path_key(leaf.segments) + "; ";
    // The leaves come sorted by key, and a blank sorts before "|", so "birds of prey" precedes
    // "birds|gulls". Row 2 is a parent and no leaf. "birds|gulls" is there because of row 15,
    // which has the same path and no children.
    EXPECT_EQ(keys, "apus; birds of prey|buteo buteo; birds|gulls; birds|gulls|herring gull; loner; ");
    ASSERT_EQ(leaves.size(), 5u);
    // Names are trimmed but keep their case; only the key is lower-cased.
    EXPECT_EQ(leaves[3].segments, (std::vector<std::string>{"Birds", "Gulls", "Herring Gull"}));
    EXPECT_EQ(leaves[3].synonyms, (std::vector<std::string>{"Larus argentatus"}));
    // Synonyms are looked up by row id, and the map has an entry for row 3 only.
    EXPECT_TRUE(leaves[2].synonyms.empty());
}

// Rows 11 and 12 are each other's parent, so the walk upwards from row 13 would never reach a
// root. It stops after 64 ancestors, which with the leaf's own name makes 65 segments. Rows 11 and
// 12 are parents and therefore no leaves.
TEST(ThesaurusTree, ParentLoopEnds) {
    const std::vector<lrcat::KeywordRow> rows = {{11, 12, "Loop A"}, {12, 11, "Loop B"}, {13, 11, "In loop"}};
    const Leaves leaves = thesaurus::leaves_from_tree(rows, {});
    ASSERT_EQ(leaves.size(), 1u);
    EXPECT_EQ(leaves[0].segments.size(), 65u);
    EXPECT_EQ(leaves[0].segments.back(), "In loop");
    EXPECT_TRUE(thesaurus::leaves_from_tree({}, {}).empty());
}

} // namespace leaves_test
