// The taxonomy's answers to the thesaurus matcher, on the test taxonomy.
#include "core/taxonomy/thesaurus_lookup.hpp"

#include "core/tests/thesaurus/thesaurus_fixture.hpp"
#include "core/thesaurus/records.hpp"

#include <gtest/gtest.h>

namespace thesaurus_lookup_test {

using thesaurus::ThesaurusCandidate;

// Flattens candidates into one line so a test can compare a whole answer, order included, as a
// string. Each candidate ends with "; ", giving for example "Larus michahellis / Larus michahellis
// atlantis #500 exact [Charadriiformes]; ". An empty list gives an empty string.
std::string shown(const std::vector<ThesaurusCandidate>& list) {
    std::string out;
    for (const auto& c : list)
        out += c.scientific + (c.form ? " / " + *c.form : "") + " #" + std::to_string(c.node_id) +
               (c.exact ? " exact" : "") + " [" + c.order + "]; ";
    return out;
}

// Each test gets a fresh instance, and so its own folder, its own database and its own statement
// counter. The tests dereference db_ without checking it, because a fatal failure in SetUp keeps
// the test body from running.
class ThesaurusLookup : public testing::Test {
protected:
    void SetUp() override {
        db_ = thesaurus_fixture::open_taxonomy(dir_.path());
        ASSERT_TRUE(db_);
    }
    // Looks up one name and renders its candidates. A name missing from the answer and a name with
    // an empty list both come back as "", so a case expecting "" accepts either. A failed query
    // returns "error", which matches no expected text.
    std::string species_of(const std::string& name) {
        auto found = db_->thesaurus_species({name});
        EXPECT_TRUE(found) << found.error().message;
        if (!found) return "error";
        // The answer is keyed by the name without its outer spaces but with its case kept: "
        // PARUS MAJOR " is found under "PARUS MAJOR".
        auto it = found->find(std::string(common_trimmed(name)));
        return it == found->end() ? "" : shown(it->second);
    }
    // Strips outer spaces only; tabs and inner runs of spaces stay. For "  PARUS MAJOR " first is
    // 2 and last is 12, so 11 characters are kept. An all-space name needs its own branch, since
    // substr would throw on npos.
    static std::string common_trimmed(const std::string& name) {
        auto first = name.find_first_not_of(' ');
        auto last = name.find_last_not_of(' ');
        return first == std::string::npos ? "" : name.substr(first, last - first + 1);
    }

    // Declared before db_ so that it is destroyed after it: the database closes while its folder
    // still exists.
    testing_support::TempDir dir_;
    std::optional<taxonomy::TaxonomyDb> db_;
};

TEST_F(ThesaurusLookup, SpeciesByName) {
    struct Case {
        const char* name;
        const char* expected;
    };
    // Case and outer spaces leave a match exact, while a hyphen, an accent or a doubled inner
    // space costs it the exact mark. A subspecies or its synonym answers with the parent species'
    // node and names the form.
    const Case cases[] = {
        {"Parus major", "Parus major #7 exact [Passeriformes]; "},
        {"  PARUS MAJOR ", "Parus major #7 exact [Passeriformes]; "},
        {"Parus-major", "Parus major #7 [Passeriformes]; "},
        {"Párus major", "Parus major #7 [Passeriformes]; "},
        {"Parus  major", "Parus major #7 [Passeriformes]; "},
        {"goeland leucophee", "Larus michahellis #500 [Charadriiformes]; "},
        {"Sperber", "Accipiter nisus #11 exact [Accipitriformes]; "},
        // a synonym of Cyanistes caeruleus and the vernacular name of Parus major
        {"Parus caeruleus", "Parus major #7 exact [Passeriformes]; "},
        // only a synonym (its two targets both remain)
        {"Parus ambiguus", "Cyanistes caeruleus #13 exact [Passeriformes]; Parus major #7 exact [Passeriformes]; "},
        {"Larus atlantis", "Larus michahellis / Larus michahellis atlantis #500 exact [Charadriiformes]; "},
        {"Larus michahellis atlantis", "Larus michahellis / Larus michahellis atlantis #500 exact [Charadriiformes]; "},
        {"Accipitridés", ""},
        {"Nothing at all", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(species_of(c.name), c.expected) << c.name;
}

TEST_F(ThesaurusLookup, EmptyListsRunNoStatement) {
    // Read after SetUp has opened the database, so statements run while opening do not count.
    const auto before = db_->statements_run();
    // Blank names must be dropped before the query is built, so a list holding nothing else costs
    // no statement either.
    auto species = db_->thesaurus_species({"", "  "});
    auto higher = db_->thesaurus_higher_ranks({});
    auto forms = db_->thesaurus_forms_of({});
    auto by_id = db_->thesaurus_species_by_id({});
    ASSERT_TRUE(species && higher && forms && by_id);
    EXPECT_TRUE(species->empty() && higher->empty() && forms->empty() && by_id->empty());
    EXPECT_EQ(db_->statements_run(), before);
}

TEST_F(ThesaurusLookup, ManyNamesOneSpeciesQuery) {
    std::vector<std::string> names;
    for (int i = 0; i < 2000; ++i) names.push_back("Unknown name " + std::to_string(i));
    names.push_back("Parus major");
    names.push_back("Parus major");
    const auto before = db_->statements_run();
    auto found = db_->thesaurus_species(names);
    ASSERT_TRUE(found) << found.error().message;
    // The repeated name shares one key, and the 2000 unknown names get no key at all.
    EXPECT_EQ(found->size(), 1u);
    // One species query and the statements of the current-name resolution, not one per name.
    EXPECT_LE(db_->statements_run() - before, 5u);
}

TEST_F(ThesaurusLookup, HigherRanks) {
    auto found = db_->thesaurus_higher_ranks({" Corvus ", "Parus", "Tits and Chickadees", "Parus major", "Larus"});
    ASSERT_TRUE(found) << found.error().message;
    // "Parus major" is left out because it is a species, and " Corvus " comes back trimmed. The
    // set makes the order of the question irrelevant.
    EXPECT_EQ(*found, (std::set<std::string>{"Corvus", "Larus", "Parus", "Tits and Chickadees"}));
}

TEST_F(ThesaurusLookup, NearSpeciesWithinOrder) {
    struct Case {
        const char* name;
        const char* order;
        const char* expected;
    };
    // The order picks between two species sharing a name. One missing letter ("Warblr") is still
    // near; a second one ("Red") is too far. No near match carries the exact mark.
    const Case cases[] = {
        {"Reed Warbler", "Passeriformes", "Acrocephalus scirpaceus #530 [Passeriformes]; "},
        {"Reed Warbler", "Charadriiformes", "Larus recifalis #531 [Charadriiformes]; "},
        {"Reed Warblr", "Passeriformes", "Acrocephalus scirpaceus #530 [Passeriformes]; "},
        {"Red Warblr", "Passeriformes", ""},
        {"Reed Warbler", "Piciformes", ""},
    };
    std::vector<thesaurus::NearAsk> asks;
    for (const auto& c : cases) {
        auto found = db_->thesaurus_near_species(c.name, c.order);
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(shown(*found), c.expected) << c.name << " in " << c.order;
        asks.emplace_back(c.name, c.order);
    }
    // Asked together, in one statement, each pair keeps its own answer.
    const auto before = db_->statements_run();
    auto all = db_->thesaurus_near_species_all(asks);
    ASSERT_TRUE(all) << all.error().message;
    EXPECT_LE(db_->statements_run() - before, 3u);
    for (const auto& c : cases) {
        // The key is the name and order together, as "Reed Warbler" is asked under three orders
        // with different answers.
        auto it = all->find({c.name, c.order});
        EXPECT_EQ(it == all->end() ? std::string() : shown(it->second), c.expected) << c.name << " in " << c.order;
    }
}

// A former name leads to its current species only when the swap has a single target. With two
// targets the name gets no entry, and a name already current maps to itself.
TEST_F(ThesaurusLookup, CurrentFollowsOneTargetSwaps) {
    auto current = db_->thesaurus_current({"Sylvia communis", "Motacilla duplex", "Parus major"});
    ASSERT_TRUE(current) << current.error().message;
    // Fatal, because at() below would throw on a missing key.
    ASSERT_TRUE(current->contains("Sylvia communis"));
    EXPECT_EQ(current->at("Sylvia communis").name, "Curruca communis");
    EXPECT_EQ(current->at("Sylvia communis").id, 520);
    EXPECT_FALSE(current->contains("Motacilla duplex"));
    EXPECT_EQ(current->at("Parus major").id, 7);
}

TEST_F(ThesaurusLookup, NodeIdsFollowOneTargetSwaps) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> id;
    };
    const Case cases[] = {
        {"Sylvia communis", 520},           // the former genus: its swap's one accepted target
        {"Motacilla duplex", std::nullopt}, // two targets: no node
        {"Curruca communis", 520},
        {"Parus major", 7},
    };
    std::vector<std::string> names;
    for (const Case& c : cases)
        names.emplace_back(c.name);
    auto ids = db_->node_ids_for(names);
    ASSERT_TRUE(ids) << ids.error().message;
    for (const Case& c : cases) {
        auto it = ids->find(c.name);
        // A missing key becomes nullopt, so the two-target case passes only if the name has no
        // entry at all.
        EXPECT_EQ(it == ids->end() ? std::nullopt : std::optional(it->second), c.id) << c.name;
    }
}

TEST_F(ThesaurusLookup, FormsAndSpeciesById) {
    auto forms = db_->thesaurus_forms_of({"Larus michahellis", "Accipiter nisus"});
    ASSERT_TRUE(forms) << forms.error().message;
    ASSERT_TRUE(forms->contains("Larus michahellis"));
    EXPECT_EQ(forms->at("Larus michahellis").size(), 2u);
    // A species without forms is absent from the map rather than present with an empty list.
    EXPECT_FALSE(forms->contains("Accipiter nisus"));

    // Id 6 yields no entry and no error, so three ids give two results. A species fetched by id
    // counts as exact.
    auto by_id = db_->thesaurus_species_by_id({7, 6, 500});
    ASSERT_TRUE(by_id) << by_id.error().message;
    EXPECT_EQ(by_id->size(), 2u);
    EXPECT_FALSE(by_id->contains(6));
    EXPECT_EQ(by_id->at(500).scientific, "Larus michahellis");
    EXPECT_TRUE(by_id->at(500).exact);
}

// Runs the matcher against the real database instead of calling the queries one by one. Verdicts
// are read by the index of their leaf.
TEST_F(ThesaurusLookup, ResolvesThroughTheInterface) {
    taxonomy::ThesaurusLookup lookup(*db_);
    const std::vector<thesaurus::ThesaurusLeaf> leaves = {
        {{"Birds", "Mésange charbonnière (Parus major)"}, {}},
        {{"Gulls", "Larus michahellis", "Larus atlantis"}, {}},
        {{"Corvus"}, {}},
    };
    auto verdicts = thesaurus::resolve(leaves, lookup);
    ASSERT_TRUE(verdicts) << verdicts.error().message;
    EXPECT_EQ((*verdicts)[0].method, thesaurus::MatchMethod::normalized);
    // The leaf names both the species and "Larus atlantis", a synonym of one of its forms; the
    // verdict keeps the more specific form.
    EXPECT_EQ((*verdicts)[1].candidate->form, "Larus michahellis atlantis");
    // A leaf naming only a genus is reported as not a species.
    EXPECT_EQ((*verdicts)[2].status, thesaurus::LeafStatus::not_species);
}

} // namespace thesaurus_lookup_test
