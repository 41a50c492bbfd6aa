// The taxon browsing routes through the route table: children, ancestors, profile and links,
// with unknown ids and names, without a taxonomy and with a failing query.
#include "desktop/taxonomy/taxon_routes.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace taxon_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;
using taxonomy_rig::RigOptions;

// Keeps the order of the answer, so comparing the result also checks the sorting.
std::vector<std::string> names_of(const json& taxa) {
    std::vector<std::string> names;
    for (const json& taxon : taxa)
        names.push_back(taxon["name"]);
    return names;
}

TEST(TaxonBrowsing, ChildrenAncestorsAndProfile) {
    Rig rig;
    // Sorted by name alone: the genera Cyanistes and Parus stand between species that hang
    // directly under the same node.
    EXPECT_EQ(
        names_of(rig.get_json("/taxonomy/5/children")["taxa"]),
        (std::vector<std::string>{"Baeolophus magnus", "Cyanistes", "Parus", "Periparus ater"}));
    // The whole text is compared to pin the order of the keys as well as the values.
    EXPECT_EQ(rig.get("/taxonomy/31/children").body,
              R"({"taxa":[{"id":32,"rank":"species","name":"Tichodroma muraria",)"
              R"("common":"Wallcreeper","parent_id":31}]})");

    // The root first, the node last; the root alone for the root.
    EXPECT_EQ(names_of(rig.get_json("/taxonomy/7/ancestors")["taxa"]),
              (std::vector<std::string>{"Animalia", "Chordata", "Aves", "Passeriformes", "Paridae",
                                        "Parus", "Parus major"}));
    // For the root, the missing common name and parent are sent as null, not left out.
    EXPECT_EQ(
        rig.get("/taxonomy/1/ancestors").body,
        R"({"taxa":[{"id":1,"rank":"kingdom","name":"Animalia","common":null,"parent_id":null}]})");

    json profile = rig.get_json("/taxonomy/7/profile");
    EXPECT_EQ(profile["id"], 7);
    EXPECT_EQ(profile["name"], "Parus major");
    // Subspecies are counted in the profile but not listed as children: the first case below gets
    // an empty list for the same node 7.
    EXPECT_EQ(profile["subspecies"], 2);

    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // The list routes answer an unknown id like a node without entries, with 200 and an empty
    // list; the profile is where an unknown id shows up as 404.
    static const Case cases[] = {
        {"/taxonomy/7/children", 200, R"({"taxa":[]})"},
        {"/taxonomy/424242/children", 200, R"({"taxa":[]})"},
        {"/taxonomy/424242/ancestors", 200, R"({"taxa":[]})"},
        {"/taxonomy/424242/profile", 404, R"({"error":"unknown taxon"})"},
    };
    for (const Case& c : cases) {
        auto answer = rig.get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }
    for (const char* target :
         {"/taxonomy/x/children", "/taxonomy/1.5/ancestors", "/taxonomy/seven/profile"})
        EXPECT_EQ(rig.get(target).status, 400) << target;
}

TEST(TaxonBrowsing, Links) {
    Rig rig;
    json great_tit = rig.get_json("/taxonomy/links?name=Parus%20major");
    EXPECT_EQ(great_tit["inat"], "https://www.inaturalist.org/taxa/13094");
    EXPECT_EQ(great_tit["ebird"], "https://ebird.org/species/gretit1");
    EXPECT_EQ(great_tit["isBird"], true);

    // With no match every key is still present. The names tried are none at all, a genus, a
    // misspelling and a lower-case form, so the match is exact, case included, and a genus gets no
    // links.
    const json nothing = {{"ebird", nullptr},
                          {"gbif", nullptr},
                          {"inat", nullptr},
                          {"isBird", false},
                          {"wikidata", nullptr}};
    for (const char* target :
         {"/taxonomy/links", "/taxonomy/links?name=Parus", "/taxonomy/links?name=Parus%20mayor",
          "/taxonomy/links?name=parus%20major"})
        EXPECT_EQ(rig.get_json(target), nothing) << target;
    // A repeated parameter is refused instead of one of the two being picked.
    EXPECT_EQ(rig.get("/taxonomy/links?name=a&name=b").status, 400);
}

TEST(TaxonBrowsing, WithoutTaxonomyAndFailedQuery) {
    Rig bare({.taxonomy = std::nullopt});
    struct Case {
        const char* target;
        int status;
        const char* body;
    };
    // The browsing routes stay at 200 with an error beside the empty list, links sends the error
    // alone, and the profile turns to 503.
    static const Case cases[] = {
        {"/taxonomy/7/children", 200, R"({"error":"taxonomy not loaded","taxa":[]})"},
        {"/taxonomy/7/ancestors", 200, R"({"error":"taxonomy not loaded","taxa":[]})"},
        {"/taxonomy/links?name=Parus%20major", 200, R"({"error":"taxonomy not loaded"})"},
        {"/taxonomy/7/profile", 503, R"({"error":"taxonomy not loaded"})"},
    };
    for (const Case& c : cases) {
        auto answer = bare.get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }

    RigOptions broken;
    // The taxonomy still loads without these two tables, so the failure comes from the queries and
    // not from the "not loaded" path above.
    broken.taxonomy->without = {"vernacular_names", "inat_xref"};
    Rig rig(broken);
    for (const char* target : {"/taxonomy/6/children", "/taxonomy/7/ancestors",
                               "/taxonomy/7/profile", "/taxonomy/links?name=Parus%20major"}) {
        json body = rig.get_json(target, 500);
        // The error must be the sole key: no empty "taxa" beside it that could pass for a real
        // result.
        EXPECT_EQ(body.size(), 1u) << target << " " << body.dump();
        EXPECT_TRUE(body["error"].is_string()) << target;
    }
}

} // namespace taxon_routes_test
