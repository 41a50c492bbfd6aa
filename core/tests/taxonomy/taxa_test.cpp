// Taxon records and lookups: single lookups, lineages, the current-name mapping, catalogue
// sizes and exact vernacular matches over the generated fixture.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <nlohmann/json.hpp>

using taxonomy::CurrentNode;
using taxonomy::Taxon;
using taxonomy_test::ok;

namespace {

class Taxa : public taxonomy_test::TaxonomyFixture {};

} // namespace

TEST_F(Taxa, SingleLookups) {
    auto great_tit = ok(db().by_name("Parus major"));
    ASSERT_TRUE(great_tit);
    // Of "great tit" and "Great Tit" the capitalised form; excluded preferred names never win.
    EXPECT_EQ(*great_tit, (Taxon{7, "species", "Parus major", "Great Tit", 6}));
    EXPECT_FALSE(ok(db().by_name("Accipiter")));   // a genus is not a species
    EXPECT_FALSE(ok(db().by_name("parus major"))); // exact and case-sensitive

    auto genus = ok(db().rank_level_node("Accipiter sp."));
    ASSERT_TRUE(genus);
    EXPECT_EQ(genus->id, 10);
    auto homonym = ok(db().rank_level_node("Tichodroma sp."));
    ASSERT_TRUE(homonym);
    EXPECT_EQ(homonym->rank, "genus"); // the genus wins over the family of the same name
    EXPECT_EQ(homonym->id, 31);
    auto family = ok(db().rank_level_node("Accipitridae sp."));
    ASSERT_TRUE(family);
    EXPECT_EQ(family->common, "Hawks, Eagles and Kites");
    for (const char* none : {"Parus major", "accipiter sp.", "Nothing sp."})
        EXPECT_FALSE(ok(db().rank_level_node(none))) << none;

    EXPECT_FALSE(ok(db().by_name_current("Accipiter sp."))); // keeps the rank-level text
    auto renamed = ok(db().by_name_current("Parus caeruleus"));
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Cyanistes caeruleus");
}

TEST_F(Taxa, ChildrenAndAncestors) {
    EXPECT_EQ(taxonomy_test::names_of(ok(db().children(5))),
              (std::vector<std::string>{"Baeolophus magnus", "Cyanistes", "Parus", "Periparus ater"}));
    EXPECT_TRUE(ok(db().children(7)).empty());

    auto chain = ok(db().ancestors(13));
    EXPECT_EQ(taxonomy_test::names_of(chain), (std::vector<std::string>{"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae",
                                                         "Cyanistes", "Cyanistes caeruleus"}));
    EXPECT_EQ(chain.back().common, "Blue Tit");
    EXPECT_EQ(chain.front().parent_id, std::nullopt);
    EXPECT_EQ(ok(db().ancestors(1)).size(), 1u);
    EXPECT_TRUE(ok(db().ancestors(12345)).empty());
}

TEST_F(Taxa, CurrentNameMapping) {
    struct Case {
        const char* name;
        std::optional<CurrentNode> expected;
    };
    static const Case cases[] = {
        {"Accipiter sp.", CurrentNode{"Accipiter sp.", std::nullopt, 10}},
        {"Parus major", CurrentNode{"Parus major", std::nullopt, 7}},
        // a certain synonym of one accepted node
        {"Parus caeruleus", CurrentNode{"Cyanistes caeruleus", "Parus caeruleus", 13}},
        // a certain synonym of two nodes and no node of its own
        {"Parus ambiguus", std::nullopt},
        // ambiguous too, but the name has its own node
        {"Parus ater", CurrentNode{"Parus ater", std::nullopt, 41}},
        // not a certain synonym
        {"Parus maior", std::nullopt},
        // provisional name whose synonym target is provisional too: keeps its own node
        {"Parus provisorius", CurrentNode{"Parus provisorius", std::nullopt, 50}},
        // provisional name whose target is not provisional: follows the synonym
        {"Parus tentativus", CurrentNode{"Parus major", "Parus tentativus", 7}},
        {"Nonexistent name", std::nullopt},
    };
    std::vector<std::string> all;
    for (const auto& c : cases) all.emplace_back(c.name);
    auto together = ok(db().current_nodes(all));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto single = ok(db().current_nodes({c.name}));
        auto it = single.find(c.name);
        auto expected = c.expected;
        EXPECT_EQ(it == single.end() ? std::nullopt : std::optional<CurrentNode>(it->second), expected);
        auto jt = together.find(c.name);
        EXPECT_EQ(jt == together.end() ? std::nullopt : std::optional<CurrentNode>(jt->second), expected);
    }
    EXPECT_TRUE(ok(db().current_nodes({})).empty());

    auto ids = ok(db().node_ids_for({"Parus caeruleus", "Accipiter sp.", "Nonexistent name"}));
    EXPECT_EQ(ids, (std::map<std::string, std::int64_t>{{"Accipiter sp.", 10}, {"Parus caeruleus", 13}}));
}

TEST_F(Taxa, CurrentNodesAndNodeIdsShareOneMemoEntry) {
    std::vector<std::string> names{"Parus major", "Larus marinus", "Memo check"};
    std::size_t before = db().memo_size();
    ok(db().node_ids_for(names));
    std::size_t after_first = db().memo_size();
    EXPECT_GT(after_first, before);
    ok(db().current_nodes(names));
    EXPECT_EQ(db().memo_size(), after_first);
}

TEST_F(Taxa, CatalogueLookups) {
    EXPECT_EQ(ok(db().node_id_for_catalog(1001)), std::optional<std::int64_t>(7));
    EXPECT_EQ(ok(db().node_id_for_catalog(424242)), std::nullopt);

    auto groups = ok(db().catalog_species_by_family());
    // Halacaridae is aquatic although arachnid; amphibians count as reptiles; no class is aquatic.
    EXPECT_EQ(groups, (std::map<std::string, std::int64_t>{
                          {"aquatic", 2}, {"bird", 3}, {"insect", 1}, {"mammal", 1}, {"reptile", 1}}));
}

TEST_F(Taxa, ExactVernacularMatches) {
    auto found = ok(db().species_by_vernacular_exact({"  GREAT TIT ", "great tit", "", "Wallcreeper", "nothing"}));
    EXPECT_EQ(found, (std::map<std::string, std::vector<std::string>>{
                         {"great tit", {"Parus major"}}, {"wallcreeper", {"Tichodroma muraria"}}}));
    // Higher taxa never match: "Wallcreepers" names a family.
    EXPECT_TRUE(ok(db().species_by_vernacular_exact({"wallcreepers"})).empty());
}

// Many texts at once, and texts that need quoting, match as a few do.
TEST_F(Taxa, ExactVernacularMatchesOverManyTexts) {
    std::vector<std::string> texts;
    for (int i = 0; i < 1200; ++i) texts.push_back("nothing " + std::to_string(i));
    texts.push_back("Wallcreeper");
    texts.push_back("great \"tit\" \\ \t");
    texts.push_back("GREAT TIT");
    EXPECT_EQ(ok(db().species_by_vernacular_exact(texts)),
              (std::map<std::string, std::vector<std::string>>{{"great tit", {"Parus major"}},
                                                               {"wallcreeper", {"Tichodroma muraria"}}}));
    EXPECT_TRUE(ok(db().species_by_vernacular_exact({})).empty());
}

TEST(TaxonJson, WritesInFieldOrderAndReadsBack) {
    Taxon taxon{7, "species", "Parus major", std::nullopt, 6};
    nlohmann::ordered_json json = taxon;
    EXPECT_EQ(json.dump(), R"({"id":7,"rank":"species","name":"Parus major","common":null,"parent_id":6})");
    auto back = taxonomy::taxon_from_json(nlohmann::json::parse(json.dump()));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, taxon);

    auto wrong = taxonomy::taxon_from_json(nlohmann::json::array());
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "invalid type: sequence, expected struct Taxon");
    auto missing = taxonomy::taxon_from_json(nlohmann::json{{"id", 1}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "missing field `rank`");
}
