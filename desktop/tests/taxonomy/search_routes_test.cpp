// The four taxonomy search routes through the route table: limits and caps, minimum lengths, the
// subspecies completion of "/taxonomy/search", and the answers without a taxonomy.
#include "desktop/taxonomy/search_routes.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace search_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;
using taxonomy_rig::RigOptions;

// 120 species of one genus with an English name each (for the caps), two named forms of
// Accipiter nisus and a nameless form of Tichodroma muraria.
RigOptions search_options() {
    RigOptions options;
    options.taxonomy->extra_taxonomy_sql.push_back(
        "INSERT INTO nodes SELECT 1000 + i, 'species', 'Capus many' || i, 6, 'accepted', NULL, "
        "'Animalia', 'Chordata', 'Aves', 'Passeriformes', 'Paridae', 'Capus', 'many' || i, "
        "false, NULL, NULL, NULL FROM range(120) t(i);"
        "INSERT INTO vernacular_names SELECT 1000 + i, 1000 + i, 'Capped Bird ' || i, 'en', "
        "'ioc', true, 1, true FROM range(120) t(i);"
        "INSERT INTO regional_forms VALUES "
        "(90, 11, 'Accipiter nisus wolterstorffi', 'wolterstorffi', false, NULL, NULL, NULL), "
        "(91, 11, 'Accipiter nisus granti', 'granti', false, NULL, NULL, NULL), "
        "(92, 32, 'Tichodroma muraria nepalensis', 'nepalensis', false, NULL, NULL, NULL);"
        "INSERT INTO regional_form_names VALUES (90, 'en', 'Sardinian Zorro Hawk', true, 'ioc', "
        "1), (91, 'en', 'Canary Zorro Hawk', true, 'ioc', 1)");
    return options;
}

std::vector<std::int64_t> ids_of(const json& list) {
    std::vector<std::int64_t> ids;
    for (const json& element : list)
        ids.push_back(element["id"].get<std::int64_t>());
    return ids;
}

TEST(TaxonomySearch, LimitsCapsAndMinimumLengths) {
    Rig rig(search_options());
    struct Case {
        const char* target;
        const char* key;
        std::size_t size;
    };
    static const Case cases[] = {
        {"/taxonomy/search?q=capus", "taxa", 20},
        {"/taxonomy/search?q=capus&limit=500", "taxa", 100},
        {"/taxonomy/search?q=capus&limit=7", "taxa", 7},
        {"/taxonomy/search?q=capus&limit=0", "taxa", 0},
        {"/taxonomy/alias-search?q=capped", "matches", 12},
        {"/taxonomy/alias-search?q=capped&limit=500", "matches", 50},
        // Too short once trimmed; "é" counts as one character.
        {"/taxonomy/alias-search?q=%20ab%20", "matches", 0},
        {"/taxonomy/alias-search?q=ca%C3%A9", "matches", 0},
        {"/taxonomy/old-name-search?q=%20p%20", "matches", 0},
        {"/taxonomy/subspecies-search?q=z", "matches", 0},
        {"/taxonomy/old-name-search?q=caeruleus&limit=0", "matches", 0},
    };
    for (const Case& c : cases) {
        json body = rig.get_json(c.target);
        ASSERT_TRUE(body.contains(c.key)) << c.target << " " << body.dump();
        EXPECT_EQ(body[c.key].size(), c.size) << c.target;
        EXPECT_FALSE(body.contains("error")) << c.target;
    }
    EXPECT_EQ(rig.get("/taxonomy/alias-search?q=ab").body, R"({"matches":[]})");

    // Fields that do not read refuse the query, on every route.
    for (const char* target :
         {"/taxonomy/search?q=zorro&forms=true", "/taxonomy/search?q=zorro&forms=256",
          "/taxonomy/search?limit=-1", "/taxonomy/alias-search?q=capped&limit=x",
          "/taxonomy/subspecies-search?q=zorro&forms=yes"})
        EXPECT_EQ(rig.get(target).status, 400) << target;
}

TEST(TaxonomySearch, SubspeciesCompletion) {
    Rig rig(search_options());
    auto taxa = [&](const std::string& query) {
        return rig.get_json("/taxonomy/search?" + query)["taxa"];
    };

    // Found through its forms only: one element for the species, the first form's names; the
    // species keeps the field order of a taxon.
    EXPECT_EQ(rig.get("/taxonomy/search?q=zorro&forms=1").body,
              R"({"taxa":[{"id":11,"rank":"species","name":"Accipiter nisus",)"
              R"("common":"Eurasian Sparrowhawk","parent_id":10,"subspecies":{)"
              R"("matched":"Canary Zorro Hawk","name":"Canary Zorro Hawk",)"
              R"("trinomial":"Accipiter nisus granti"}}]})");

    struct Case {
        const char* query;
        std::size_t size;
    };
    static const Case cases[] = {
        {"q=zorro&forms=1&rank=genus,family", 0},
        {"q=zorro&forms=1&rank=genus,%20species%20", 1},
        {"q=zorro&forms=2", 0},
        {"q=zorro", 0},
        {"q=nominate&forms=1", 2},
        {"q=nominate&forms=1&limit=1", 1},
        {"q=nominate&forms=1&limit=0", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(taxa(c.query).size(), c.size) << c.query;

    // A species the main search listed is not added again; another one whose form name
    // matches ("Majorca’s Tit") is added once.
    const json major = taxa("q=major&forms=1");
    const std::vector<std::int64_t> ids = ids_of(major);
    EXPECT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), ids.size()) << major.dump();
    for (const json& element : major) {
        if (element["id"] == 7) {
            EXPECT_FALSE(element.contains("subspecies")) << element.dump();
        }
        if (element["id"] == 13) {
            EXPECT_EQ(element["subspecies"]["trinomial"], "Cyanistes caeruleus balearicus");
        }
    }
    EXPECT_NE(std::find(ids.begin(), ids.end(), 7), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), 13), ids.end());

    // A form without names: its name is null.
    const json wallcreeper = taxa("q=nepalensis&forms=1");
    ASSERT_EQ(wallcreeper.size(), 1u) << wallcreeper.dump();
    EXPECT_EQ(wallcreeper[0]["subspecies"].dump(),
              R"({"matched":null,"name":null,"trinomial":"Tichodroma muraria nepalensis"})");

    // One character: no completion.
    for (const json& element : taxa("q=z&forms=1"))
        EXPECT_FALSE(element.contains("subspecies")) << element.dump();
}

TEST(TaxonomySearch, AliasOldNameAndSubspeciesAnswers) {
    RigOptions options = search_options();
    options.settings["name_language"] = "de";
    Rig rig(options);

    // Aliases in the name language, then species found through a form name with "lang" null.
    const json aliases = rig.get_json("/taxonomy/alias-search?q=zorro")["matches"];
    EXPECT_EQ(
        aliases.dump(),
        R"([{"lang":null,"matched":"Canary Zorro Hawk","sci":"Accipiter nisus granti"},)"
        R"({"lang":null,"matched":"Sardinian Zorro Hawk","sci":"Accipiter nisus wolterstorffi"}])");
    const json blue = rig.get_json("/taxonomy/alias-search?q=bleue")["matches"];
    ASSERT_FALSE(blue.empty());
    EXPECT_EQ(blue[0].dump(),
              R"({"lang":"fr","matched":"Mésange bleue","sci":"Cyanistes caeruleus"})");

    EXPECT_EQ(
        rig.get_json("/taxonomy/old-name-search?q=caeruleus")["matches"].dump(),
        R"([{"common":"Blue Tit","id":13,"name":"Cyanistes caeruleus","oldName":"Parus caeruleus"}])");

    // The form's name along the user's cascade (German first); a nameless form gives null.
    EXPECT_EQ(rig.get("/taxonomy/subspecies-search?q=teneriffae").body,
              R"({"matches":[{"common":"Blue Tit","id":13,"matched":null,"name":)"
              R"("Cyanistes caeruleus","subspecies":"Teneriffa-Blaumeise",)"
              R"("trinomial":"Cyanistes caeruleus teneriffae"}]})");
    EXPECT_EQ(rig.get_json("/taxonomy/subspecies-search?q=nepalensis")["matches"][0]["subspecies"],
              nullptr);
}

TEST(TaxonomySearch, WithoutTaxonomyAndFailedStore) {
    Rig bare({.taxonomy = std::nullopt});
    struct Case {
        const char* target;
        const char* body;
    };
    static const Case cases[] = {
        {"/taxonomy/search", R"({"error":"taxonomy not loaded","taxa":[]})"},
        {"/taxonomy/alias-search?q=abc", R"({"error":"taxonomy not loaded","matches":[]})"},
        {"/taxonomy/alias-search?q=%20ab%20", R"({"matches":[]})"},
        {"/taxonomy/old-name-search?q=a", R"({"matches":[]})"},
        {"/taxonomy/old-name-search?q=ab", R"({"error":"taxonomy not loaded","matches":[]})"},
        {"/taxonomy/subspecies-search?q=a", R"({"matches":[]})"},
        {"/taxonomy/subspecies-search?q=ab", R"({"error":"taxonomy not loaded","matches":[]})"},
    };
    for (const Case& c : cases) {
        auto answer = bare.get(c.target);
        EXPECT_EQ(answer.status, 200) << c.target;
        EXPECT_EQ(answer.body, c.body) << c.target;
    }

    // A taxonomy without its names table: the store call fails, the answer is the error alone.
    RigOptions broken;
    broken.taxonomy->without = {"vernacular_names", "taxon_synonyms", "regional_form_names"};
    Rig rig(broken);
    for (const char* target :
         {"/taxonomy/search?q=parus", "/taxonomy/alias-search?q=parus",
          "/taxonomy/old-name-search?q=parus", "/taxonomy/subspecies-search?q=parus"}) {
        json body = rig.get_json(target, 500);
        EXPECT_EQ(body.size(), 1u) << target << " " << body.dump();
        EXPECT_TRUE(body["error"].is_string()) << target;
    }
}

} // namespace search_routes_test
