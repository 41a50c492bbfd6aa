// GET /tree through the route table over a small store: the empty tree, what counts (states,
// floor, missing ranks, rank-level names), the chain order, a catalog scope, the family filter
// with the user's groups, an unreadable "groups", and the scan's statement with and without
// the photo join.
#include "desktop/store_views/card_scope.hpp"
#include "desktop/browse/tree_scan.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using detections_tests::Store;
using nlohmann::json;
using testing_support::add_detection;
using testing_support::add_photo;

// Builds one-candidate lists as JSON text, puts ten detections on two photos and reads the tree
// back from the route. The tests that look at figures share fill_tree, so a detection added or
// changed there can move the expected rows, the breakdown and the stats together. rows_of and
// breakdown_of turn the answer into plain containers that compare with one ==. The last test
// leaves the route aside and asks the scan functions directly which scopes need the photo table.
std::string top(const char* cls, const char* order, const char* family, const char* genus,
                const char* epithet, const char* common) {
    // species holds the epithet alone; the expected rows show it joined to the genus, so "Vulpes"
    // with "lagopus" comes back as "Vulpes lagopus".
    return json::array({{{"commonName", common},
                         {"confidence", 0.8},
                         {"taxonomy",
                          {{"kingdom", "Animalia"},
                           {"phylum", "Chordata"},
                           {"class", cls},
                           {"order", order},
                           {"family", family},
                           {"genus", genus},
                           {"species", epithet}}}}})
        .dump();
}

const std::string FOX = top("Mammalia", "Carnivora", "Canidae", "Vulpes", "vulpes", "Red Fox");
const std::string ARCTIC =
    top("Mammalia", "Carnivora", "Canidae", "Vulpes", "lagopus", "Arctic Fox");
const std::string DEER =
    top("Mammalia", "Artiodactyla", "Cervidae", "Capreolus", "capreolus", "Roe Deer");
const std::string CROW =
    top("Aves", "Passeriformes", "Corvidae", "Corvus", "corone", "Carrion Crow");
const std::string MAGPIE = top("Aves", "Passeriformes", "Corvidae", "Pica", "pica", "Magpie");
const std::string LIZARD =
    top("Reptilia", "Squamata", "Lacertidae", "Lacerta", "bilineata", "Green Lizard");

void fill_tree(db::Connection& conn) {
    const auto main = add_photo(conn, {{"lr_id", "p1"}, {"catalog", "Main"}});
    const auto other = add_photo(conn, {{"lr_id", "p2"}, {"catalog", "Other"}});
    // The crow is the one detection that passes the validated values. The others store null there,
    // so their ranks can come from nowhere but the candidates.
    auto det = [&](std::int64_t photo, const std::string& candidates, const char* state,
                   db::Param confidence, db::Param validated = std::nullopt,
                   db::Param taxonomy = std::nullopt) {
        add_detection(conn, photo,
                      {{"candidates", candidates},
                       {"state", state},
                       {"rtdetr_confidence", confidence},
                       {"validated_species", validated},
                       {"validated_taxonomy", taxonomy},
                       {"animal_class", "animal"}});
    };
    // Of the four red foxes two survive: this one as confirmed and the unscored one as to review,
    // which gives the row its 1/1.
    det(main, FOX, "overridden", 0.9);
    det(main, FOX, "to_review", std::nullopt); // no detector confidence: counted
    det(main, FOX, "rejected", 0.9);
    det(main, FOX, "to_review", 0.2); // below the floor
    det(main, ARCTIC, "to_review", 0.9);
    det(main, DEER, "to_review", 0.9);
    // A class without kingdom and species: its group only.
    det(main, R"([{"taxonomy":{"class":"Aves","family":"Corvidae"}}])", "to_review", 0.9);
    // The candidate says Corvus corone but the validated taxonomy says "Corvus sp.", and the
    // expected row shows the latter: a validated taxonomy goes before the candidates. Its species
    // already holds the genus and must not get it twice.
    det(main, CROW, "validated", 0.9, "Corvus sp.",
        R"({"kingdom":"Animalia","phylum":"Chordata","class":"Aves","order":"Passeriformes",)"
        R"("family":"Corvidae","genus":"Corvus","species":"Corvus sp."})");
    det(other, MAGPIE, "to_review", 0.8);
    det(other, LIZARD, "to_review", 0.8);
}

/// Each row as "ranks | vCount/uvCount".
std::vector<std::string> rows_of(const json& body) {
    std::vector<std::string> out;
    for (const json& row : body["rows"]) {
        std::string text;
        // The separator follows the last rank too, so a row ends in "| 1/0". A rank that came back
        // as null would throw in get and fail the test.
        for (const char* key :
             {"kingdom", "phylum", "className", "orderName", "family", "genus", "speciesName"})
            text += row[key].get<std::string>() + "|";
        out.push_back(text + " " + std::to_string(row["vCount"].get<int>()) + "/" +
                      std::to_string(row["uvCount"].get<int>()));
    }
    return out;
}

// The map sorts by group name and so loses the order of the answer; a test that cares about the
// order has to index the array itself.
std::map<std::string, std::array<int, 3>> breakdown_of(const json& body) {
    std::map<std::string, std::array<int, 3>> out;
    for (const json& entry : body["classBreakdown"])
        out[entry["class"]] = {entry["vCount"].get<int>(), entry["uvCount"].get<int>(),
                               entry["total"].get<int>()};
    return out;
}

TEST(TreeRoute, AScopeWithoutDetectionsGivesTheEmptyTree) {
    Store store([](db::Connection& conn) { add_photo(conn, {{"lr_id", "p1"}}); });
    const auto res = store.get("/tree");
    ASSERT_EQ(res.status, 200) << res.body;
    EXPECT_EQ(res.body, R"({"classBreakdown":[],"rows":[],"stats":{"classes":0,"families":0,)"
                        R"("orders":0,"species":0}})");
}

TEST(TreeRoute, RowsBreakdownAndStats) {
    Store store(fill_tree);
    const auto res = store.get("/tree");
    ASSERT_EQ(res.status, 200) << res.body;
    const json body = json::parse(res.body);
    const std::vector<std::string> expected = {
        "Animalia|Chordata|Aves|Passeriformes|Corvidae|Corvus|Corvus sp.| 1/0",
        "Animalia|Chordata|Aves|Passeriformes|Corvidae|Pica|Pica pica| 0/1",
        "Animalia|Chordata|Mammalia|Artiodactyla|Cervidae|Capreolus|Capreolus capreolus| 0/1",
        "Animalia|Chordata|Mammalia|Carnivora|Canidae|Vulpes|Vulpes lagopus| 0/1",
        "Animalia|Chordata|Mammalia|Carnivora|Canidae|Vulpes|Vulpes vulpes| 1/1",
        "Animalia|Chordata|Reptilia|Squamata|Lacertidae|Lacerta|Lacerta bilineata| 0/1",
    };
    EXPECT_EQ(rows_of(body), expected);
    // Confirmed, to review, total; the overridden fox counts as confirmed.
    const std::map<std::string, std::array<int, 3>> groups = {
        {"bird", {1, 2, 3}}, {"mammal", {1, 3, 4}}, {"reptiles", {0, 1, 1}}};
    // Mammals: the overridden fox is confirmed; the unscored fox, the arctic fox and the deer
    // wait, so 1, 3, 4. Birds: the crow is confirmed; the magpie and the bare Aves detection wait,
    // so 1, 2, 3, although the bare one has no row above.
    EXPECT_EQ(breakdown_of(body), groups);
    EXPECT_EQ(body["classBreakdown"][0]["class"], "mammal"); // largest total first
    EXPECT_EQ(body["classBreakdown"][2]["class"], "reptiles");
    // The rank-level Corvus sp. is a row but no species.
    EXPECT_EQ(body["stats"], json::parse(R"({"classes":3,"families":4,"orders":4,"species":5})"));
}

TEST(TreeRoute, ACatalogScopeAndTheFamilyFilter) {
    Store store(fill_tree);
    json body = json::parse(store.get("/tree?catalog=Other").body);
    EXPECT_EQ(rows_of(body),
              (std::vector<std::string>{
                  "Animalia|Chordata|Aves|Passeriformes|Corvidae|Pica|Pica pica| 0/1",
                  "Animalia|Chordata|Reptilia|Squamata|Lacertidae|Lacerta|Lacerta bilineata| 0/1"}));

    // The user's groups name the birds' section; only that section counts.
    body = json::parse(
        store.get("/tree?fams=birds&groups=%7B%22cls%22%3A%7B%22aves%22%3A%22birds%22%7D%7D").body);
    EXPECT_EQ(breakdown_of(body), (std::map<std::string, std::array<int, 3>>{{"bird", {1, 2, 3}}}));
    // Two rows, Corvus sp. and Pica pica, but one species in the stats, because the rank-level
    // name is left out there.
    EXPECT_EQ(body["rows"].size(), 2u);
    EXPECT_EQ(body["stats"]["species"], 1);
    // Without those groups no detection falls in a section named "birds".
    body = json::parse(store.get("/tree?fams=birds").body);
    EXPECT_TRUE(body["rows"].empty());
}

TEST(TreeRoute, GroupsThatAreNotJsonReadAsNoGroups) {
    Store store(fill_tree);
    const auto plain = store.get("/tree?fams=aves");
    const auto broken = store.get("/tree?fams=aves&groups=not-json");
    ASSERT_EQ(broken.status, 200);
    // Equal bodies show more than an equal status: a filter dropped along with the bad groups
    // would give six rows here instead of two.
    EXPECT_EQ(broken.body, plain.body);
    EXPECT_EQ(json::parse(plain.body)["rows"].size(), 2u); // the default section is the class
}

TEST(TreeScan, ThePhotoJoinOnlyForAPhotoLevelScope) {
    struct Case {
        std::map<std::string, std::string> params;
        bool photos;
    };
    const Case cases[] = {
        {{}, false},
        {{{"species", "Vulpes vulpes"}}, false},
        {{{"fams", "birds"}}, false},
        {{{"iucn", "EN"}}, false},
        {{{"catalog", "Main"}}, true},
        {{{"from", "2024-01"}}, true},
        {{{"lens", "RF800mm F11"}}, true},
        {{{"places", "Camargue"}}, true},
        {{{"dir", "2024"}}, true},
    };
    for (const auto& c : cases) {
        const auto scope = server::CardScope::from_params(c.params);
        // begin() of an empty map cannot be dereferenced, so the case without parameters gets a
        // label of its own.
        const std::string key = c.params.empty() ? "none" : c.params.begin()->first;
        EXPECT_EQ(server::tree_scan_needs_photos(scope), c.photos) << key;
        // The second argument asks for the section key, which shows up in the statement as " AS
        // k_"; it follows the family filter and has nothing to do with the photo join.
        const std::string sql =
            server::tree_scan_sql(scope, !scope.fams.empty(), server::tree_scan_needs_photos(scope));
        EXPECT_EQ(sql.find("JOIN images") != std::string::npos, c.photos) << key;
        EXPECT_EQ(sql.find(" AS k_") != std::string::npos, !scope.fams.empty()) << key;
    }
    // With both switches off not even the name of the table may appear, which is stricter than the
    // search for "JOIN images" in the loop.
    EXPECT_EQ(server::tree_scan_sql({}, false, false).find("images"), std::string::npos);
}

} // namespace
