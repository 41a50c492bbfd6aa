// The thesaurus matcher over a scripted name lookup, and the name tests it is built on.
#include "core/thesaurus/resolve.hpp"

#include <gtest/gtest.h>

#include <map>

namespace resolve_test {

using thesaurus::ThesaurusCandidate;
using thesaurus::ThesaurusLeaf;

// Builds a species-level candidate: the form is always empty. The exact flag defaults to true, and
// the near matches in the tables below pass false.
ThesaurusCandidate species(std::string scientific, std::string order, std::int64_t id, bool exact = true) {
    return ThesaurusCandidate{std::move(scientific), std::move(order), std::nullopt, id, exact};
}

/// Answers from tables; counts the calls; fails on demand.
class ScriptedLookup : public thesaurus::NameLookup {
public:
    thesaurus::CandidateMap names;
    std::unordered_set<std::string> higher;
    // An ordered map, because the standard library has no hash for a pair. The key is the misspelt
    // text with the order it is searched in.
    std::map<std::pair<std::string, std::string>, std::vector<ThesaurusCandidate>> near;
    thesaurus::FormsMap forms;
    bool fail_species = false;
    // The lookup methods are const in the interface, so the counters and the last query must be
    // mutable to be updated from them.
    mutable int species_calls = 0;
    mutable int near_calls = 0;
    mutable std::vector<std::string> last_query;

    Result<thesaurus::CandidateMap> species(const std::vector<std::string>& asked) const override {
        // Counted before the failure check, so a failing call is recorded too.
        ++species_calls;
        last_query = asked;
        if (fail_species) return fail(Errc::database, "species lookup broke");
        // A name without a match is left out of the answer and does not get an empty list, so the
        // matcher has to cope with missing keys.
        thesaurus::CandidateMap out;
        for (const auto& name : asked)
            if (auto it = names.find(name); it != names.end()) out[name] = it->second;
        return out;
    }
    Result<std::unordered_set<std::string>> higher_ranks(const std::vector<std::string>& asked) const override {
        std::unordered_set<std::string> out;
        for (const auto& name : asked)
            if (higher.contains(name)) out.insert(name);
        return out;
    }
    Result<thesaurus::NearMap> near_species(const std::vector<thesaurus::NearAsk>& asks) const override {
        // Counts requests and not the asks inside them, which is how the tests see that the asks
        // were bundled.
        ++near_calls;
        thesaurus::NearMap out;
        for (const auto& ask : asks)
            if (auto it = near.find(ask); it != near.end()) out[ask] = it->second;
        return out;
    }
    Result<thesaurus::FormsMap> forms_of(const std::vector<std::string>& asked) const override {
        thesaurus::FormsMap out;
        for (const auto& name : asked)
            if (auto it = forms.find(name); it != forms.end()) out[name] = it->second;
        return out;
    }
};

// The tables are matched byte for byte, so "PARUS MAJOR" needs an entry of its own. "Two Gulls"
// has two candidates, and "Blue Tit" and "Mésange bleue" lead to the same species, for the cases
// on ambiguity and on siblings.
ScriptedLookup fixture_lookup() {
    ScriptedLookup lookup;
    const auto great_tit = species("Parus major", "Passeriformes", 7);
    lookup.names["Parus major"] = {great_tit};
    lookup.names["PARUS MAJOR"] = {great_tit};
    lookup.names["Grand Cormoran"] = {species("Phalacrocorax carbo", "Suliformes", 512)};
    lookup.names["Cormoran"] = {species("Gulosus aristotelis", "Suliformes", 513)};
    lookup.names["Larus michahellis"] = {species("Larus michahellis", "Charadriiformes", 500)};
    lookup.names["Herring Gull"] = {species("Larus argentatus", "Charadriiformes", 501)};
    lookup.names["Cyanistes caeruleus"] = {species("Cyanistes caeruleus", "Passeriformes", 13)};
    lookup.names["Mésange bleue"] = {species("Cyanistes caeruleus", "Passeriformes", 13, false)};
    lookup.names["Blue Tit"] = {species("Cyanistes caeruleus", "Passeriformes", 13)};
    lookup.names["Sylvia atricapilla"] = {species("Sylvia atricapilla", "Passeriformes", 20)};
    lookup.names["Two Gulls"] = {species("Larus argentatus", "Charadriiformes", 501),
                                 species("Larus michahellis", "Charadriiformes", 500)};
    // Two forms with different third words let a leaf be matched to a form by its epithet: "Larus
    // atlantis" fits the second only.
    lookup.forms["Larus michahellis"] = {"Larus michahellis michahellis", "Larus michahellis atlantis"};
    lookup.higher = {"Corvus", "Laridae"};
    return lookup;
}

// Puts a verdict into one line: status, method, species with its form after " / ", warning, number
// of alternatives, suggestion. Parts without a value are left out, so an expected text such as
// "unresolved" also asserts that there is no warning and no suggestion.
std::string describe(const thesaurus::Resolution& r) {
    std::string out(thesaurus::status_text(r.status));
    if (r.method) out += " " + std::string(thesaurus::method_text(*r.method));
    if (r.candidate) out += " " + r.candidate->scientific + (r.candidate->form ? " / " + *r.candidate->form : "");
    if (r.warning) out += " warning=" + *r.warning;
    if (!r.alternatives.empty()) out += " alternatives=" + std::to_string(r.alternatives.size());
    if (r.suggestion) out += " suggestion=" + r.suggestion->scientific;
    return out;
}

ThesaurusLeaf leaf(std::vector<std::string> segments, std::vector<std::string> synonyms = {}) {
    return ThesaurusLeaf{std::move(segments), std::move(synonyms)};
}

TEST(ThesaurusResolve, Verdicts) {
    struct Case {
        const char* name;
        std::vector<ThesaurusLeaf> leaves;
        // Index of the leaf whose verdict is compared; the other leaves only provide the context.
        std::size_t checked;
        const char* expected;
    };
    // A species above a leaf settles an epithet close to it or to one of its forms, and picks
    // between several candidates. A leaf that names another species stays unresolved with a
    // warning. For "male" or "juvenile" the species is only suggested. Without one above it can be
    // inferred from siblings: two of three agreeing on Cyanistes caeruleus is enough, two of four
    // is not.
    const Case cases[] = {
        {"bracket part", {leaf({"Birds", "Mésange charbonnière (Parus major)"})}, 0, "resolved normalized Parus major"},
        {"capitals and blank", {leaf({"Birds", "PARUS MAJOR "})}, 0, "resolved exact Parus major"},
        {"synonym", {leaf({"Birds", "Some tit"}, {"Blue Tit"})}, 0, "resolved normalized Cyanistes caeruleus"},
        {"two names", {leaf({"Birds", "Grand Cormoran ou Cormoran"})}, 0, "unresolved warning=ambiguous alternatives=2"},
        {"male under a species",
         {leaf({"Birds", "Parus major", "male"}), leaf({"Birds", "Parus major", "female"})},
         1, "unresolved suggestion=Parus major"},
        {"form by epithet",
         {leaf({"Gulls", "Larus michahellis", "Larus atlantis"})}, 0,
         "resolved sibling Larus michahellis / Larus michahellis atlantis"},
        {"epithet near the species above",
         {leaf({"Gulls", "Larus michahellis", "Larus michahelis"})}, 0, "resolved sibling Larus michahellis"},
        {"own species against the one above",
         {leaf({"Gulls", "Larus michahellis", "Herring Gull"})}, 0,
         "unresolved warning=siblings_disagree suggestion=Larus michahellis"},
        {"two candidates, one is the species above",
         {leaf({"Gulls", "Larus michahellis", "Two Gulls"})}, 0, "resolved sibling Larus michahellis"},
        {"inferred species of the siblings",
         {leaf({"Tits", "Blue", "Blue Tit"}), leaf({"Tits", "Blue", "Mésange bleue"}), leaf({"Tits", "Blue", "juvenile"})},
         2, "unresolved suggestion=Cyanistes caeruleus"},
        {"no inference with four siblings",
         {leaf({"Tits", "Blue", "Blue Tit"}), leaf({"Tits", "Blue", "Mésange bleue"}), leaf({"Tits", "Blue", "juvenile"}),
          leaf({"Tits", "Blue", "adult"})},
         2, "unresolved"},
        {"genus at the top", {leaf({"Corvus"})}, 0, "not_species"},
        {"family below nothing", {leaf({"Birds", "Laridae"})}, 0, "not_species"},
    };
    for (const auto& c : cases) {
        // A new lookup for each case makes the counters start at zero.
        const ScriptedLookup lookup = fixture_lookup();
        auto verdicts = thesaurus::resolve(c.leaves, lookup);
        ASSERT_TRUE(verdicts) << c.name;
        ASSERT_EQ(verdicts->size(), c.leaves.size()) << c.name;
        EXPECT_EQ(describe((*verdicts)[c.checked]), c.expected) << c.name;
        // All names of an import go out in one species request, however many leaves there are.
        EXPECT_EQ(lookup.species_calls, 1) << c.name;
    }
}

// `count` leaves under Birds > Passerines resolving to `order` and the rest to another order,
// followed by `keyword`.
std::vector<ThesaurusLeaf> branch(ScriptedLookup& lookup, int in_order, int others, const std::string& keyword) {
    std::vector<ThesaurusLeaf> leaves;
    for (int i = 0; i < in_order + others; ++i) {
        const std::string name = "Species " + std::to_string(i);
        // Every leaf gets a species and node id of its own, so the leaves agree on nothing but the
        // order. The first in_order of them are Passeriformes.
        lookup.names[name] = {species("Genus s" + std::to_string(i), i < in_order ? "Passeriformes" : "Piciformes", 100 + i)};
        leaves.push_back(leaf({"Birds", "Passerines", name}));
    }
    // The keyword goes last, so that its verdict is the last one in the result.
    leaves.push_back(leaf({"Birds", "Passerines", keyword}));
    return leaves;
}

TEST(ThesaurusResolve, SpellingWithinTheDominantOrder) {
    struct Case {
        const char* name;
        int in_order;
        int others;
        std::string keyword;
        int near_calls;
        const char* expected;
    };
    // A spelling lookup needs a dominant order among the resolved leaves of the branch: 4 of 5 (80
    // percent) is enough, 3 of 4 (75 percent) is not. Two leaves are too few even when they agree,
    // and a keyword of five letters is too short.
    const Case cases[] = {
        {"four of five", 4, 1, "Reed Warblr", 1, "resolved spelling Acrocephalus scirpaceus"},
        {"three of four", 3, 1, "Reed Warblr", 0, "unresolved"},
        {"only two", 2, 0, "Reed Warblr", 0, "unresolved"},
        {"five letters", 5, 0, "Wrenn", 0, "unresolved"},
    };
    for (const auto& c : cases) {
        ScriptedLookup lookup = fixture_lookup();
        // The near match is on offer in every case, so an unresolved verdict for "Reed Warblr"
        // comes from the order condition and not from a missing answer.
        lookup.near[{"Reed Warblr", "Passeriformes"}] = {species("Acrocephalus scirpaceus", "Passeriformes", 530, false)};
        const auto leaves = branch(lookup, c.in_order, c.others, c.keyword);
        auto verdicts = thesaurus::resolve(leaves, lookup);
        ASSERT_TRUE(verdicts) << c.name;
        EXPECT_EQ(describe(verdicts->back()), c.expected) << c.name;
        // Zero calls mean that the conditions are checked before the request and not applied to
        // its answer.
        EXPECT_EQ(lookup.near_calls, c.near_calls) << c.name;
    }
    // Every misspelt leaf of an import is asked in one request.
    {
        ScriptedLookup lookup = fixture_lookup();
        lookup.near[{"Reed Warblr", "Passeriformes"}] = {species("Acrocephalus scirpaceus", "Passeriformes", 530, false)};
        // The four species take places 0 to 3 and the first misspelt keyword place 4; the two
        // leaves added below get 5 and 6.
        auto leaves = branch(lookup, 4, 0, "Reed Warblr");
        leaves.push_back(leaf({"Birds", "Passerines", "Unknown warbler"}));
        leaves.push_back(leaf({"Birds", "Passerines", "Reed Warblr"}));
        auto verdicts = thesaurus::resolve(leaves, lookup);
        ASSERT_TRUE(verdicts);
        EXPECT_EQ(lookup.near_calls, 1);
        EXPECT_EQ(describe((*verdicts)[4]), "resolved spelling Acrocephalus scirpaceus");
        // This leaf was part of the request but has no near match, and that must not affect the
        // leaves around it.
        EXPECT_EQ(describe((*verdicts)[5]), "unresolved");
        EXPECT_EQ(describe((*verdicts)[6]), "resolved spelling Acrocephalus scirpaceus");
    }
    // A top-level leaf never gets a spelling lookup.
    ScriptedLookup lookup = fixture_lookup();
    // With a single segment there is no branch above from which an order could be taken.
    auto verdicts = thesaurus::resolve({leaf({"Reed Warblr"})}, lookup);
    ASSERT_TRUE(verdicts);
    EXPECT_EQ(lookup.near_calls, 0);
}

// Both levels pass the 80 percent mark, Birds with 12 of 15 and Passerines with 3 of 3, so only
// the search order decides: from the leaf's own parent upwards, stopping at the first level with a
// dominant order.
TEST(ThesaurusResolve, NearestPrefixDecides) {
    ScriptedLookup lookup = fixture_lookup();
    std::vector<ThesaurusLeaf> leaves;
    // Birds is dominated by Piciformes (12 of 15); Birds > Passerines by Passeriformes (3 of 3).
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Pici " + std::to_string(i);
        lookup.names[name] = {species("Picus p" + std::to_string(i), "Piciformes", 200 + i)};
        leaves.push_back(leaf({"Birds", "Woodpeckers", name}));
    }
    for (int i = 0; i < 3; ++i) {
        const std::string name = "Passer " + std::to_string(i);
        lookup.names[name] = {species("Passer p" + std::to_string(i), "Passeriformes", 300 + i)};
        leaves.push_back(leaf({"Birds", "Passerines", name}));
    }
    leaves.push_back(leaf({"Birds", "Passerines", "Reed Warblr"}));
    lookup.near[{"Reed Warblr", "Passeriformes"}] = {species("Acrocephalus scirpaceus", "Passeriformes", 530, false)};
    // Offering an answer in the wrong order too makes a wrong choice visible as Picus viridis and
    // not as a plain unresolved.
    lookup.near[{"Reed Warblr", "Piciformes"}] = {species("Picus viridis", "Piciformes", 400, false)};
    auto verdicts = thesaurus::resolve(leaves, lookup);
    ASSERT_TRUE(verdicts);
    EXPECT_EQ(describe(verdicts->back()), "resolved spelling Acrocephalus scirpaceus");
}

// An error from the lookup ends the run and reaches the caller with its message unchanged. No
// partial verdicts are returned.
TEST(ThesaurusResolve, LookupErrorGivesNoVerdicts) {
    ScriptedLookup lookup = fixture_lookup();
    lookup.fail_species = true;
    auto verdicts = thesaurus::resolve({leaf({"Birds", "Parus major"})}, lookup);
    ASSERT_FALSE(verdicts);
    EXPECT_EQ(verdicts.error().message, "species lookup broke");
}

TEST(ThesaurusResolve, OneSortedQueryWithTheKeywordsAbove) {
    ScriptedLookup lookup = fixture_lookup();
    auto verdicts = thesaurus::resolve({leaf({"Tits", "Blue Tit"}), leaf({"Tits", "Parus major"})}, lookup);
    ASSERT_TRUE(verdicts);
    // The names above the leaves are asked as well, since a parent may itself be a species. "Tits"
    // stands in both paths but is asked once, and the sorting makes the query independent of the
    // leaf order.
    EXPECT_EQ(lookup.last_query, (std::vector<std::string>{"Blue Tit", "Parus major", "Tits"}));
    // No leaves is a valid input and gives an empty list, not an error.
    auto empty = thesaurus::resolve({}, lookup);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(ThesaurusNames, Candidates) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    // The whole text comes first. Each bracket pair then adds its content, the text before it and
    // the text after it, with blanks and stray punctuation trimmed and empty parts dropped. In "a
    // {b} [c]" the braces give "b", "a" and "[c]", and the square brackets add "c" and "a {b}".
    // Brackets in the wrong order, as in ")x(", split nothing.
    const Case cases[] = {
        {"Mésange charbonnière (Parus major)", {"Mésange charbonnière (Parus major)", "Parus major", "Mésange charbonnière"}},
        {" ;-Gull, ", {"Gull"}},
        {"a {b} [c]", {"a {b} [c]", "b", "a", "[c]", "c", "a {b}"}},
        {")x(", {")x("}},
        {"   ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(thesaurus::name_candidates(c.text), c.expected) << c.text;
    // The last segment is also split at "ou", and the synonyms follow. A name that already
    // occurred is not repeated, so the synonym "Cormoran" adds nothing. The keyword above,
    // "Birds", is not part of a leaf's names.
    EXPECT_EQ(thesaurus::leaf_names(leaf({"Birds", "Grand Cormoran ou Cormoran"}, {"Cormoran", "Shag (Gulosus)"})),
              (std::vector<std::string>{"Grand Cormoran ou Cormoran", "Grand Cormoran", "Cormoran", "Shag (Gulosus)",
                                        "Gulosus", "Shag"}));
}

TEST(ThesaurusNames, BinomialAndEpithets) {
    struct Binomial {
        const char* text;
        bool expected;
    };
    // A binomial is two or three words: the first with a capital, the others in lower case, made
    // of letters, with a hyphen allowed. Accented letters count as letters. The second capital is
    // what rules out an English name such as "Great Tit".
    const Binomial binomials[] = {
        {"Parus major", true},           {"Larus michahellis atlantis", true}, {"Canis lupus familiaris", true},
        {"Corvus corone-cornix", true},  {"Érithacus rubécula", true},         {"parus major", false},
        {"Parus Major", false},          {"Parus", false},                     {"Great Tit", false},
        {"Parus major major x", false},  {"Parus maj0r", false},
    };
    for (const auto& b : binomials) EXPECT_EQ(thesaurus::looks_binomial(b.text), b.expected) << b.text;

    struct Epithets {
        const char* a;
        const char* b;
        bool expected;
    };
    // The genus plays no part and case is ignored, so only the epithets are compared. Different
    // endings (caeruleus and caerulea) and small spelling differences are tolerated, which even
    // lets major and minor pass, while tristis and trivialis are too far apart. A single word has
    // no epithet and matches nothing.
    const Epithets epithets[] = {
        {"Cyanistes caeruleus", "Parus caerulea", true}, {"Motacilla alba", "Motacilla albus", true},
        {"Parus major", "Parus minor", true},            {"Turdus tristis", "Anthus trivialis", false},
        {"Parus", "Parus major", false},                 {"Larus michahellis", "Larus MICHAHELIS", true},
    };
    for (const auto& e : epithets) EXPECT_EQ(thesaurus::same_epithet(e.a, e.b), e.expected) << e.a << " / " << e.b;

    // The candidate's form counts beside its species: "atlantis" is the third word of the form,
    // although the species epithet is "michahellis".
    const ThesaurusCandidate form{"Larus michahellis", "Charadriiformes", "Larus michahellis atlantis", 500, false};
    EXPECT_TRUE(thesaurus::same_epithet_as("Larus atlantis", form));
    EXPECT_FALSE(thesaurus::same_epithet_as("Larus fuscus", form));
}

} // namespace resolve_test
