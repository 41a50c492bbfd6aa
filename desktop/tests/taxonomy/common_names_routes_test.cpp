// GET and POST "/taxonomy/common-names" through the route table, and their lock order against
// handlers that hold a read connection while they wait for the taxonomy.
#include "desktop/taxonomy/common_names_routes.hpp"

#include "core/species_current/species_current.hpp"
#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

namespace common_names_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

// The query form of the route: how the list of names is cut up, which part of the answer each name
// lands in, and how langs, lang and strict combine. Comparing dump() texts is stable because
// nlohmann::json keeps object keys sorted, whatever the order of the names asked for.
TEST(CommonNames, QueryString) {
    Rig rig;
    EXPECT_EQ(rig.get_json("/taxonomy/common-names"),
              json::parse(R"({"former":{},"index":{},"names":{},"nameless":[],"scientific":{}})"));

    // Decoded, the list is " Parus major , ,Parus caeruleus,": blanks around a name are cut, and
    // the two empty pieces leave no entry.
    json answer = rig.get_json(
        "/taxonomy/common-names?names=%20Parus%20major%20,%20,Parus%20caeruleus,&lang=en");
    EXPECT_EQ(answer["names"].dump(),
              R"({"Parus caeruleus":"Blue Tit","Parus major":"Great Tit"})");
    EXPECT_EQ(answer["index"].dump(), R"({"Parus major":"Great Tit"})");
    EXPECT_EQ(answer["scientific"].dump(), R"({"Parus caeruleus":"Cyanistes caeruleus"})");
    EXPECT_EQ(answer["nameless"], json::array());

    // Strict only for the exact text "1": Parus major has no German name of its own.
    json strict = rig.get_json("/taxonomy/common-names?names=Parus%20major&langs=de&strict=1");
    // In strict mode a name without a match in the asked languages is left out of "names" and
    // reported in "nameless", with no fallback to English.
    EXPECT_EQ(strict["names"], json::object());
    EXPECT_EQ(strict["nameless"], json::array({"Parus major"}));
    // These values leave strict off, so the same German request falls back to the English "Great
    // Tit".
    for (const char* flag : {"true", "yes", "01"})
        EXPECT_EQ(rig.get_json(std::string(
                                   "/taxonomy/common-names?names=Parus%20major&langs=de&strict=") +
                               flag)["names"]
                      .dump(),
                  R"({"Parus major":"Great Tit"})")
            << flag;
    // Blank langs: the single lang.
    EXPECT_EQ(
        rig.get_json("/taxonomy/common-names?names=Accipiter%20nisus&langs=%20,&lang=de")["names"]
            .dump(),
        R"({"Accipiter nisus":"Sperber"})");
}

TEST(CommonNames, ChoicesOverTheTaxonomysNames) {
    Rig rig;
    // A choice for the second code wins over the taxonomy's name in the first; a choice names
    // a name the taxonomy cannot name, which then leaves "nameless".
    rig.exec("INSERT INTO species_name_choice (node_id, language, name) VALUES "
             "(13, 'de', 'Blaumeise gewählt'), (7, 'de', 'Kohlmeise')");
    // Node 13 has the French name "Mésange bleue" in the taxonomy, so with fr listed before de
    // only the priority of choices can yield the German text.
    json answer = rig.get_json(
        "/taxonomy/common-names?names=Cyanistes%20caeruleus,Parus%20major&langs=fr,de&strict=1");
    EXPECT_EQ(answer["names"].dump(),
              R"({"Cyanistes caeruleus":"Blaumeise gewählt","Parus major":"Kohlmeise"})");
    EXPECT_EQ(answer["nameless"], json::array());
}

TEST(CommonNames, BodyWithRegionalForms) {
    Rig rig;
    const json names = {"Cyanistes caeruleus caeruleus", "Parus major corsus",
                        "Cyanistes caeruleus zetus", "Parus major"};
    // The list in langs decides: the answer is French although lang says de. The empty list
    // further down leaves the decision to lang.
    json french = rig.post_json("/taxonomy/common-names",
                                {{"names", names}, {"langs", json::array({"fr"})}, {"lang", "de"}});
    EXPECT_EQ(french["names"]["Cyanistes caeruleus caeruleus"], "Mésange bleue nominale");
    // Its English name differs: into "index"; a form without names is named by its trinomial,
    // which never goes to "index".
    EXPECT_EQ(french["index"]["Cyanistes caeruleus caeruleus"], "Eurasian Blue Tit (nominate)");
    EXPECT_EQ(french["names"]["Cyanistes caeruleus zetus"], "Cyanistes caeruleus zetus");
    EXPECT_FALSE(french["index"].contains("Cyanistes caeruleus zetus"));
    // Without strict each name sent gets some name, if need be its own trinomial, so none of them
    // may be counted as nameless.
    for (const auto& name : names)
        EXPECT_EQ(std::count(french["nameless"].begin(), french["nameless"].end(), name), 0)
            << name;

    json english = rig.post_json("/taxonomy/common-names",
                                 {{"names", names}, {"langs", json::array()}, {"lang", "en"}});
    EXPECT_EQ(english["names"]["Cyanistes caeruleus caeruleus"], "Eurasian Blue Tit (nominate)");
    // The name in "names" is already the English one, so "index" has nothing to add.
    EXPECT_FALSE(english["index"].contains("Cyanistes caeruleus caeruleus"));

    // The row holds the trinomial in capitals while the request uses mixed case, so the choice
    // shows up only if the match ignores case. It must also beat the taxonomy's "Mésange bleue
    // nominale".
    rig.exec("INSERT INTO form_name_choice (trinomial, language, name, chosen_at) VALUES "
             "('CYANISTES CAERULEUS CAERULEUS', 'fr', 'Mésange choisie', now())");
    json chosen =
        rig.post_json("/taxonomy/common-names", {{"names", names}, {"langs", json::array({"fr"})}});
    EXPECT_EQ(chosen["names"]["Cyanistes caeruleus caeruleus"], "Mésange choisie");

    // A body without "names" gives 422. The next one is valid JSON sent without a content-type
    // header, which gives 415 instead.
    EXPECT_EQ(rig.post("/taxonomy/common-names", {{"langs", json::array({"fr"})}}).status, 422);
    EXPECT_EQ(
        server_tests::call(rig.router(), "POST", "/taxonomy/common-names", {}, R"({"names":[]})")
            .status,
        415);
}

// Former names come from the installed rename map, not from the rig, and are listed for an old
// name as well as for the current one.
TEST(CommonNames, FormerNames) {
    Rig rig;
    taxonomy::RenamedSpecies older{
        "Parus caeruleus", "Cyanistes caeruleus", "", "", "", "", "", ""};
    taxonomy::RenamedSpecies oldest{
        "Parus coeruleus", "Cyanistes caeruleus", "", "", "", "", "", ""};
    // The map is shared by the whole process, so the empty one installed after the request keeps
    // these two renames out of later tests.
    species_current::install(species_current::CurrentMap::from_rows({older, oldest}));
    json answer = rig.get_json(
        "/taxonomy/common-names?names=Cyanistes%20caeruleus,Parus%20caeruleus,Parus%20major");
    species_current::install(species_current::CurrentMap{});
    // A name is left out of its own list: Parus caeruleus gets the other old name, then the
    // current one. Parus major was not renamed and has no key.
    EXPECT_EQ(answer["former"].dump(),
              R"({"Cyanistes caeruleus":["Parus caeruleus","Parus coeruleus"],)"
              R"("Parus caeruleus":["Parus coeruleus","Cyanistes caeruleus"]})");
}

// Two different failures: a missing taxonomy is a 200 answer with empty names, a lookup that fails
// is a 500.
TEST(CommonNames, NoTaxonomyAndFailedLookup) {
    Rig none({.taxonomy = std::nullopt});
    for (const auto& answer :
         {none.get("/taxonomy/common-names?names=Parus%20major"),
          none.post("/taxonomy/common-names", {{"names", json::array({"Parus major"})}})}) {
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, R"({"error":"taxonomy not loaded","names":{}})");
    }

    testing_support::TaxonomyFixtureOptions broken = taxonomy_rig::shared_options();
    // Without this table the taxonomy still loads, but the lookup of names fails.
    broken.without = {"vernacular_names"};
    Rig failing({.taxonomy = broken});
    json error = failing.get_json("/taxonomy/common-names?names=Parus%20major", 500);
    // The 500 answer holds "error" alone, without the empty "names" of the answers above.
    ASSERT_EQ(error.size(), 1u) << error.dump();
    EXPECT_FALSE(error["error"].get<std::string>().empty());
}

// Every read connection is held by a thread that waits for the taxonomy (the order of the
// detection handlers); the route must still finish once the taxonomy is free, and so must they.
TEST(CommonNames, LockOrderWithHeldReadConnections) {
    Rig rig;
    server::AppState& app = rig.app();
    // Taken first, so that each holder gets stuck on it with its connection in hand. It is a
    // unique_lock because it is given up by hand before the scope ends.
    std::unique_lock taxonomy_lock(app.taxonomy_mutex);
    const std::size_t pool = app.db.read_pool.size();
    std::vector<std::future<void>> holders;
    // Sized up front: each task keeps a reference to its own promise, which a growing vector would
    // invalidate.
    std::vector<std::promise<void>> holding(pool);
    for (std::size_t i = 0; i < pool; ++i)
        holders.push_back(std::async(std::launch::async, [&app, &held = holding[i]] {
            // Connection first, then the mutex. A route that took the two the other way round
            // would hold the taxonomy while waiting for a connection that no holder can give back.
            auto conn = app.db.read_pool.lock();
            held.set_value();
            std::lock_guard lock(app.taxonomy_mutex);
            (void)conn->query("SELECT 1");
        }));
    // Waits until the whole pool is taken; a connection still free could let the route through
    // even with the wrong lock order.
    for (auto& held : holding)
        held.get_future().wait();
    auto route = std::async(std::launch::async, [&rig] {
        return rig
            .post("/taxonomy/common-names",
                  {{"names", json::array({"Parus major"})}, {"langs", json::array({"fr"})}})
            .status;
    });
    // From here the route and the holders compete for the mutex, and whoever gets it first, all of
    // them must end.
    taxonomy_lock.unlock();

    // One deadline shared by all the waits, not 60 seconds for each.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (auto& holder : holders)
        ASSERT_EQ(holder.wait_until(deadline), std::future_status::ready)
            << "a validation never finished";
    ASSERT_EQ(route.wait_until(deadline), std::future_status::ready) << "the route never finished";
    EXPECT_EQ(route.get(), 200);
}

} // namespace common_names_routes_test
