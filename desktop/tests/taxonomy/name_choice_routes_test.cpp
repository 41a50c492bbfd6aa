// The name-choice routes through the route table: name-options, name-counts, name-choice and
// locales, with and without a taxonomy.
#include "desktop/taxonomy/name_choice_routes.hpp"

#include "core/database/name_choices.hpp"
#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace name_choice_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

// How the route picks its subject (form, node id, catalogue id or name) and what it lists for it.
// Indexing a non-const json with a missing key yields null, so the comparisons with nullptr hold
// for an absent key as well as for a null value.
TEST(NameOptions, SpeciesFormsAndNotFound) {
    Rig rig;
    json species = rig.get_json("/taxonomy/name-options?nodeId=13&langs=fr,de");
    EXPECT_EQ(species["nodeId"], 13);
    ASSERT_EQ(species["groups"].size(), 3u) << species.dump(); // fr, de, then English
    EXPECT_EQ(species["groups"][0]["code"], "fr");
    EXPECT_EQ(species["groups"][0]["tier"], 1);
    // The item is compared as a whole, so a field added to it fails here. The name marked
    // is_resolved is the one "resolved" repeats below.
    EXPECT_EQ(species["groups"][0]["items"][0].dump(),
              R"({"is_resolved":true,"name":"Mésange bleue","source":"inat"})");
    EXPECT_EQ(species["resolved"], "Mésange bleue");
    // The other scientific names of node 13; its current one, Cyanistes caeruleus, is not among
    // them.
    EXPECT_EQ(species["scientific"], json::array({"Parus ambiguus", "Parus caeruleus"}));
    EXPECT_EQ(species["count"], 4); // one French, one German, two English
    EXPECT_EQ(species["chosen"], nullptr);
    EXPECT_EQ(species["chosenLanguage"], nullptr);

    // A known form wins over the node id.
    json form =
        rig.get_json("/taxonomy/name-options?nodeId=13&name=%20Parus%20major%20corsus%20&lang=en");
    // The blanks around the form's name are cut before the lookup, and the node id sent along is
    // ignored: the answer has null in its place.
    EXPECT_EQ(form["form"], "Parus major corsus");
    EXPECT_EQ(form["nodeId"], nullptr);
    EXPECT_EQ(form["resolved"], "Iberian Great Tit");

    // The node id wins over the catalogue id; an unknown catalogue id is not found, name or not.
    EXPECT_EQ(rig.get_json("/taxonomy/name-options?nodeId=11&catalogId=1001")["nodeId"], 11);
    // Catalogue id 1001 leads to node 7, so the 11 above can come only from the node id.
    EXPECT_EQ(rig.get_json("/taxonomy/name-options?catalogId=1001")["nodeId"], 7);
    // Three ways to find nothing: an unknown catalogue id, which the valid name beside it does not
    // rescue; an unknown three-word name; and no key at all.
    for (const char* target : {"/taxonomy/name-options?catalogId=424242&name=Parus%20major",
                               "/taxonomy/name-options?name=Nonexistus%20nullus%20extra",
                               "/taxonomy/name-options?langs=fr"}) {
        auto answer = rig.get(target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.body, R"({"error":"species not found"})") << target;
    }
    EXPECT_EQ(rig.get_json("/taxonomy/name-options?name=Parus%20major")["nodeId"], 7);

    // No names in the cascade: empty groups, nothing resolved; blank langs mean English.
    json nameless = rig.get_json("/taxonomy/name-options?nodeId=999999&langs=%20,%20");
    // Unlike an unknown catalogue id, an unknown node id is not a 404. ASSERT, because the next
    // lines read element 0.
    ASSERT_EQ(nameless["groups"].size(), 1u);
    EXPECT_EQ(nameless["groups"][0]["code"], "en");
    EXPECT_EQ(nameless["groups"][0]["items"], json::array());
    EXPECT_EQ(nameless["count"], 0);
    EXPECT_EQ(nameless["resolved"], nullptr);

    // A node id that is not a number is a bad request, not a species that was not found.
    EXPECT_EQ(rig.get("/taxonomy/name-options?nodeId=x").status, 400);
}

// Choices are written through one route and read back through name-options, so both must agree on
// the key: the node or form, and the language.
TEST(NameChoice, StoreClearAndRefuse) {
    Rig rig;
    // The expected status is a parameter, so the refusals below go through the same helper with
    // 400.
    auto choose = [&](const json& body, int status = 200) {
        return rig.post_json("/taxonomy/name-choice", body, status);
    };

    // The answer gives the cleaned values, not the ones sent: the language trimmed and in lower
    // case, the name trimmed.
    EXPECT_EQ(choose({{"nodeId", 13}, {"language", " FR "}, {"name", " Mésange bleue "}}).dump(),
              R"({"language":"fr","name":"Mésange bleue","nodeId":13,"ok":true})");
    // A choice stored for fr also serves the regional code fr-CA.
    json options = rig.get_json("/taxonomy/name-options?nodeId=13&langs=fr-CA");
    EXPECT_EQ(options["chosen"], "Mésange bleue");
    EXPECT_EQ(options["chosenLanguage"], "fr");

    // Choosing again keeps only the second choice.
    choose({{"nodeId", 13}, {"language", "en"}, {"name", "Eurasian Blue Tit"}});
    choose({{"nodeId", 13}, {"language", "en"}, {"name", "Blue Tit"}});
    // German is asked for, yet the English choice is reported: English closes the list of
    // languages, like the third group in the options test.
    options = rig.get_json("/taxonomy/name-options?nodeId=13&lang=de");
    EXPECT_EQ(options["chosen"], "Blue Tit");
    EXPECT_EQ(options["chosenLanguage"], "en");

    // A blank name clears.
    EXPECT_EQ(choose({{"nodeId", 13}, {"language", "en"}, {"name", "  "}}).dump(),
              R"({"language":"en","name":null,"nodeId":13,"ok":true})");
    // The same German request as before the clearing, which now finds no choice in German or in
    // English.
    EXPECT_EQ(rig.get_json("/taxonomy/name-options?nodeId=13&lang=de")["chosen"], nullptr);

    // Both keys: the form.
    EXPECT_EQ(
        choose({{"nodeId", 13},
                {"form", " Parus major corsus "},
                {"language", "en"},
                {"name", "Iberian Great Tit"}})
            .dump(),
        R"({"form":"Parus major corsus","language":"en","name":"Iberian Great Tit","ok":true})");
    // The form's choice is found by its name alone, and an English choice again serves a request
    // for another language.
    EXPECT_EQ(rig.get_json("/taxonomy/name-options?name=Parus%20major%20corsus&lang=fr")["chosen"],
              "Iberian Great Tit");

    struct Refusal {
        json body;
        const char* error;
    };
    // The first two names exist, but in English: a name must belong to the species or form in the
    // very language given. An unknown form gets the same text as a wrong name, and a blank
    // language or form counts as not given.
    const Refusal refusals[] = {
        {{{"nodeId", 7}, {"language", "fr"}, {"name", "Great Tit"}},
         "name is not one of this species' names in that language"},
        {{{"form", "Parus major corsus"}, {"language", "de"}, {"name", "Iberian Great Tit"}},
         "name is not one of this subspecies' names in that language"},
        {{{"form", "Parus major nullus"}, {"language", "en"}, {"name", "x"}},
         "name is not one of this subspecies' names in that language"},
        {{{"nodeId", 7}, {"language", " "}, {"name", "Great Tit"}}, "language required"},
        {{{"form", "  "}, {"language", "en"}, {"name", "Great Tit"}}, "nodeId or form required"},
    };
    for (const Refusal& r : refusals)
        EXPECT_EQ(choose(r.body, 400), json({{"error", r.error}})) << r.body.dump();

    // Missing keys give 422, whereas keys that are present but blank gave 400 above.
    EXPECT_EQ(rig.post("/taxonomy/name-choice", {{"nodeId", 7}}).status, 422);
    // Great Tit is an English name of node 7, so the 401 is due to the absent token and not to the
    // body.
    auto anonymous = server_tests::call_without_token(
        rig.router(), "POST", "/taxonomy/name-choice", {{"content-type", "application/json"}},
        R"({"nodeId":7,"language":"en","name":"Great Tit"})");
    EXPECT_EQ(anonymous.status, 401);
}

// Choices live in the app's own database, so part of this route works without a taxonomy, while
// the reading routes each give a fixed answer of their own.
TEST(NameChoice, WithoutTaxonomy) {
    Rig rig({.taxonomy = std::nullopt});
    // A species choice is stored unchecked; a form choice cannot be checked and is refused.
    EXPECT_EQ(rig.post_json("/taxonomy/name-choice",
                            {{"nodeId", 7}, {"language", "fr"}, {"name", "Anything"}})["name"],
              "Anything");
    EXPECT_EQ(rig.post_json("/taxonomy/name-choice",
                            {{"form", "Parus major corsus"}, {"language", "fr"}, {"name", "X"}},
                            400),
              json({{"error", "name is not one of this subspecies' names in that language"}}));
    {
        // The block gives the read connection back to the pool before the requests below.
        auto conn = rig.app().db.read_pool.lock();
        auto stored = database_migrations::species_name_choices(*conn, {7});
        ASSERT_TRUE(stored);
        // Choices are keyed by node id and language; at() throws if this pair was not stored.
        EXPECT_EQ(stored->at({7, "fr"}), "Anything");
    }
    EXPECT_EQ(rig.get("/taxonomy/name-options?nodeId=7").body,
              R"({"error":"taxonomy not loaded"})");
    EXPECT_EQ(rig.post("/taxonomy/name-counts", {{"names", json::array({"Parus major"})}}).body,
              R"({"counts":{},"error":"taxonomy not loaded"})");
    // This answer carries no error text, unlike the two above.
    EXPECT_EQ(rig.get("/taxonomy/locales").body, R"({"locales":[]})");
}

// Counts are keyed by the names and catalogue ids as sent. A key is there only when its species or
// form was found.
TEST(NameCounts, KeysCountsAndChoices) {
    Rig rig;
    // Both choices are written straight into the tables, past the checks of the name-choice route.
    rig.exec("INSERT INTO species_name_choice (node_id, language, name) VALUES (13, 'fr', 'Mésange "
             "bleue')");
    // The trinomial is in lower case here and capitalised in the request, so the match must ignore
    // case. The choice is English although the request lists only fr.
    rig.exec("INSERT INTO form_name_choice (trinomial, language, name, chosen_at) VALUES "
             "('parus major corsus', 'en', 'Corsican Tit', now())");
    json answer =
        rig.post_json("/taxonomy/name-counts",
                      {{"names",
                        {"Cyanistes caeruleus", "Nonexistus nullus", "Parus alterprovisorius",
                         "Parus major corsus", "Parus major nullus"}},
                       {"catalogIds", {1001, 424242}},
                       {"langs", json::array({"fr"})}});
    // The options test counts 4 for this species with fr and de; with fr alone the German name
    // drops out: 4 - 1 = 3.
    EXPECT_EQ(answer["counts"]["Cyanistes caeruleus"], 3); // one French and two English names
    // A catalogue id becomes a text key. 1001 is Parus major, which has one English name and no
    // French one.
    EXPECT_EQ(answer["counts"]["1001"], 1);
    // Zero means a known species without names in these languages; an unknown one has no key at
    // all, as the next lines check.
    EXPECT_EQ(answer["counts"]["Parus alterprovisorius"], 0);
    EXPECT_FALSE(answer["counts"].contains("Nonexistus nullus"));
    EXPECT_FALSE(answer["counts"].contains("424242"));
    EXPECT_FALSE(answer["counts"].contains("Parus major nullus"));
    EXPECT_EQ(answer["counts"]["Parus major corsus"], 2);
    // Only entries with a stored choice appear, so the catalogue id 1001 is absent although it has
    // a count.
    EXPECT_EQ(answer["chosen"].dump(),
              R"({"Cyanistes caeruleus":"Mésange bleue","Parus major corsus":"Corsican Tit"})");
}

TEST(Locales, CoreFirst) {
    Rig rig;
    json answer = rig.get_json("/taxonomy/locales");
    // ASSERT, so that the elements read below exist.
    ASSERT_GE(answer["locales"].size(), 5u);
    // English comes first and has no fallback. The entry is compared as a whole, so a changed name
    // count or an added field fails here.
    EXPECT_EQ(
        answer["locales"][0].dump(),
        R"({"code":"en","display_name":"English","fallback_code":null,"is_core":true,"name_count":1000})");
    EXPECT_EQ(answer["locales"][1]["code"], "fr");
}

} // namespace name_choice_routes_test
