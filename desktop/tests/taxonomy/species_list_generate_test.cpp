// Species-list generation and the GBIF name look-ups against the local HTTPS stand-in: facet
// pages, species records, failing and late answers, an untrusted certificate, the range-map
// fallback and the requests that reach the service.
#include "desktop/taxonomy/gbif_client.hpp"
#include "desktop/taxonomy/species_list_generate.hpp"

#include "core/net/http_client.hpp"
#include "core/tests/support/resource_server.hpp"
#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace species_list_generate_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

// The box around Paris, where the fixture's range maps hold Parus major (12 records).
const species_lists::Area kParis{48.5, 2, 49, 3};
// The same box as kParis, in the form a request body takes. The two must stay equal: tests
// register the facet answer under facet_path(kParis) but post kParisJson, so a changed bound in
// one of them would leave the request without a route.
const json kParisJson = {{"area", {{"south", 48.5}, {"west", 2}, {"north", 49}, {"east", 3}}}};

/// The path (with its query) of the facet request for `area`.
std::string facet_path(const species_lists::Area& area) {
    // Taken from the URL builder instead of typed out, so the route key follows a change of box,
    // query layout or kGbifFacetLimit.
    return species_lists::gbif_facet_url("", area, species_lists::kGbifFacetLimit);
}

// Builds a facet answer from (species key, record count) pairs, keeping their order. {{9705453,
// 4}} becomes one "speciesKey" facet whose counts hold {"name":"9705453","count":4}; the key
// travels as text, the count as a number.
json facet_answer(const std::vector<std::pair<std::int64_t, std::int64_t>>& counts) {
    // An explicit array, so that no pairs would give [] and not null.
    json entries = json::array();
    for (const auto& [key, count] : counts)
        entries.push_back({{"name", std::to_string(key)}, {"count", count}});
    return {{"facets", {{{"field", "speciesKey"}, {"counts", entries}}}}};
}

// A string body is sent as it stands, anything else as dumped JSON. Dumping a string would put
// quotes round it and turn "not json" or "<html>" into valid JSON, which would defeat the cases
// about unreadable answers.
json body_route(const json& body, int status = 200) {
    return {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
}

/// The stand-in as GBIF: WRENLO_GBIF_URL names it and its CA is trusted.
class GbifService {
public:
    GbifService() {
        env.set("WRENLO_GBIF_URL", service.root()).set("WRENLO_CA_FILE", service.ca().string());
    }
    // Declared before env, so env is destroyed first, while the server its variables name still
    // exists.
    testing_support::ResourceServer service;
    testing_support::ScopedEnv env;
};

// Keys 1 and 2 yield a name, the other four none. Key 3 shows that a canonicalName present as null
// ends the search: "Ignored" is not taken from species. A 404, a body that is not JSON and a JSON
// array drop just their own pair and leave the rest of the batch intact.
TEST(GbifNames, CanonicalNameElseSpecies) {
    GbifService gbif;
    gbif.service.set_routes({
        {"/v1/species/1", body_route({{"canonicalName", "Parus major"}, {"species", "Other"}})},
        {"/v1/species/2", body_route({{"species", "Felis silvestris"}})},
        {"/v1/species/3", body_route({{"canonicalName", nullptr}, {"species", "Ignored"}})},
        {"/v1/species/4", body_route({{"message", "not found"}}, 404)},
        {"/v1/species/5", body_route("not json")},
        {"/v1/species/6", body_route(json::array({"Parus major"}))},
    });
    auto client = server::gbif_client(std::nullopt);
    ASSERT_TRUE(client) << client.error().message;

    // An empty list must not cost a request.
    EXPECT_EQ(server::gbif_names(*client, {}).size(), 0u);
    EXPECT_EQ(gbif.service.requests().size(), 0u);

    // The second number of a pair comes back beside the name, so (1, 5) and (1, 10) give two
    // "Parus major" entries, with 5 and 10. Key 1 is repeated on purpose: entries are neither
    // merged nor added up here.
    const std::vector<species_lists::GbifPair> pairs = {{1, 5}, {2, 6}, {3, 7}, {4, 8},
                                                        {5, 9}, {6, 1}, {1, 10}};
    auto names = server::gbif_names(*client, pairs);
    // Sorted so that the comparison does not depend on the order in which the names come back.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::pair<std::string, std::uint64_t>>{
                         {"Felis silvestris", 6}, {"Parus major", 5}, {"Parus major", 10}}));
    EXPECT_EQ(gbif.service.requests_to("/v1/species/1"), 2u);
    // One request for each of the seven pairs: the repeated key is asked twice, and a failed
    // look-up is not tried again.
    EXPECT_EQ(gbif.service.requests().size(), 7u);
    EXPECT_EQ(gbif.service.requests()[0]["headers"]["user-agent"],
              "Wrenlo/1.1.0 (species list generator)");
}

TEST(GbifClient, AddressOnlyFromTheVariableOrTheSetting) {
    testing_support::ScopedEnv env;
    // Cleared first, since a value inherited from the environment would decide the result: the
    // variable wins over the setting, as the last check shows.
    env.unset("WRENLO_GBIF_URL");
    auto none = server::gbif_client(std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "no GBIF address in this build (WRENLO_GBIF_URL)");
    // A setting with a plain http address yields no client, although the same host is accepted
    // with https below.
    auto plain = server::gbif_client(std::string("http://gbif.test/"));
    ASSERT_FALSE(plain);
    auto stored = server::gbif_client(std::string("https://gbif.test/"));
    ASSERT_TRUE(stored) << stored.error().message;
    // The trailing slash is dropped, so a path such as "/v1/species/1" can be appended without
    // doubling it.
    EXPECT_EQ((*stored)->root(), "https://gbif.test");
    env.set("WRENLO_GBIF_URL", "https://other.test");
    EXPECT_EQ((*server::gbif_client(std::string("https://gbif.test/")))->root(),
              "https://other.test");
}

// The route's delay has to outlast the 300 ms given to the client. The error code is compared, not
// just the failure, because the "{}" body holds no facets and could be refused even if it came in
// time.
TEST(GbifClient, LateAnswerEndsWithTheTimeOut) {
    GbifService gbif;
    gbif.service.set_routes({{facet_path(kParis), {{"delay", 5}, {"body", "{}"}}}});
    auto client = server::gbif_client(std::nullopt, std::chrono::milliseconds(300));
    ASSERT_TRUE(client) << client.error().message;
    auto pairs = server::gbif_species_in_area(**client, kParis);
    ASSERT_FALSE(pairs);
    EXPECT_EQ(pairs.error().code, Errc::timeout) << pairs.error().message;
}

class SpeciesListGenerate : public ::testing::Test {
protected:
    // `status` is the HTTP status the case expects; refusals pass 400.
    json generate(const json& body, int status = 200) {
        return rig_.post_json("/species-lists/generate", body, status);
    }
    // Declared before rig_, so the service runs and the variables are set when the rig is built,
    // and both outlive it.
    GbifService gbif_;
    Rig rig_;
};

// Both spellings of the facet field are read. "abc" is no key and the count of -3 is dropped,
// which leaves six species. Keys 9705453 and 2487879 are matched without a look-up; 111 is found
// by name and falls on the same node as 9705453, so Parus major gets 5 + 3 = 8 records. 333 (null
// canonicalName) and 444 (404) stay unmatched. Proposals come with the most records first.
TEST_F(SpeciesListGenerate, FromGbifWithNameLookups) {
    const json facets = json::parse(R"({"facets": [
        {"field": "SPECIES_KEY", "counts": [{"name": "9705453", "count": 5},
                                            {"name": "abc", "count": 50},
                                            {"name": "111", "count": -3},
                                            {"name": "111", "count": 3}]},
        {"field": "speciesKey", "counts": [{"name": "2487879", "count": 7},
                                           {"name": "222", "count": 2},
                                           {"name": "333", "count": 1},
                                           {"name": "444", "count": 1}]}]})");
    gbif_.service.set_routes({
        {facet_path(kParis), body_route(facets)},
        {"/v1/species/111", body_route({{"canonicalName", "Parus major"}})},
        {"/v1/species/222", body_route({{"species", "Felis silvestris"}})},
        {"/v1/species/333", body_route({{"canonicalName", nullptr}, {"species", "Larus marinus"}})},
        {"/v1/species/444", body_route({{"message", "unknown key"}}, 404)},
    });
    json answer = generate(kParisJson);
    EXPECT_EQ(answer["source"], "gbif");
    EXPECT_EQ(answer["gbifSpecies"], 6);
    EXPECT_EQ(answer["unmatched"], 2);
    EXPECT_EQ(answer["truncated"], false);
    EXPECT_EQ(answer["proposals"], json::parse(R"([
        {"nodeId":7,"scientificName":"Parus major","class":"Aves","records":8,"identifiable":true},
        {"nodeId":13,"scientificName":"Cyanistes caeruleus","class":"Aves","records":7,"identifiable":true},
        {"nodeId":90,"scientificName":"Felis silvestris","class":"Mammalia","records":2,"identifiable":true}])"));
    EXPECT_EQ(gbif_.service.requests_to(facet_path(kParis)), 1u);
    // The facet page plus look-ups of 111, 222, 333 and 444. This must stand before the second
    // post below, which asks the service again.
    EXPECT_EQ(gbif_.service.requests().size(), 5u);
    // The raw text is checked because json sorts its keys, so a parsed answer cannot show the
    // order in which they were sent.
    const std::string text = rig_.post("/species-lists/generate", kParisJson).body;
    EXPECT_TRUE(text.starts_with(R"({"gbifSpecies":6,"proposals":[{"nodeId":7,)")) << text;
}

TEST_F(SpeciesListGenerate, NameLookupsOfTheFirstFortyUnmatched) {
    // 45 keys the cross-reference lacks, most recorded first; the first ten name distinct species.
    static const char* const names[] = {
        "Parus major",     "Accipiter nisus",  "Cyanistes caeruleus", "Tichodroma muraria",
        "Periparus ater",  "Larus marinus",    "Felis silvestris",    "Sylvia cantillans",
        "Curruca iberiae", "Baeolophus magnus"};
    std::vector<std::pair<std::int64_t, std::int64_t>> counts;
    json routes = json::object();
    for (std::int64_t i = 0; i < 45; ++i) {
        // Counts fall from 100 to 56, which fixes which keys come first and so which ones the cap
        // of 40 cuts off.
        counts.emplace_back(5000 + i, 100 - i);
        if (i < 10)
            routes["/v1/species/" + std::to_string(5000 + i)] =
                body_route({{"canonicalName", names[i]}});
    }
    routes[facet_path(kParis)] = body_route(facet_answer(counts));
    gbif_.service.set_routes(routes);
    json answer = generate(kParisJson);
    EXPECT_EQ(answer["gbifSpecies"], 45);
    // Keys 5000 to 5039 are looked up: ten have a name and thirty get a 404. Keys 5040 to 5044 are
    // not asked but still count as unmatched, so 30 + 5 = 35. With the facet page that makes 41
    // requests.
    EXPECT_EQ(answer["unmatched"], 35);
    EXPECT_EQ(answer["proposals"].size(), 10u);
    EXPECT_EQ(gbif_.service.requests().size(), 41u);
    EXPECT_EQ(gbif_.service.requests_to("/v1/species/5039"), 1u);
    EXPECT_EQ(gbif_.service.requests_to("/v1/species/5040"), 0u);
}

TEST_F(SpeciesListGenerate, TruncatedAtTheFacetLimit) {
    // The two sizes lie on either side of the edge: a page of 3000 entries is reported as
    // truncated, one of 2999 as complete.
    for (const std::int64_t size : {3000, 2999}) {
        std::vector<std::pair<std::int64_t, std::int64_t>> counts;
        // Key 0 is replaced by 9705453, which matches without a look-up; the others start at 10001
        // and stay clear of it. Hence unmatched is size - 1. It covers the whole page, not just
        // the keys that were looked up.
        for (std::int64_t key = 0; key < size; ++key)
            counts.emplace_back(key == 0 ? 9705453 : 10'000 + key, 1);
        // Every name look-up finds nothing (the stand-in answers 404 with an empty body).
        gbif_.service.set_routes({{facet_path(kParis), body_route(facet_answer(counts))}});
        json answer = generate(kParisJson);
        EXPECT_EQ(answer["truncated"], size == 3000) << size;
        EXPECT_EQ(answer["gbifSpecies"], size);
        EXPECT_EQ(answer["unmatched"], size - 1);
    }
}

// Each failure still answers 200 with the local proposals and puts the cause in gbifError. The
// steps after the loop change the environment under the same rig, so they rely on the address and
// the CA being read again for a request.
TEST_F(SpeciesListGenerate, GbifFailuresFallBackToTheRangeMaps) {
    const json local = json::parse(R"([
        {"nodeId":7,"scientificName":"Parus major","class":"Aves","records":12,"identifiable":true}])");
    struct Case {
        json route;
        const char* error;
    };
    const Case cases[] = {
        {body_route("oops", 500), "GBIF HTTP 500 Internal Server Error"},
        {body_route("slow down", 429), "GBIF HTTP 429 Too Many Requests"},
        {body_route("<html>"), "GBIF answer is not JSON"},
        {body_route({{"count", 0}}), "no facets in GBIF answer"},
    };
    for (const Case& c : cases) {
        gbif_.service.set_routes({{facet_path(kParis), c.route}});
        json answer = generate(kParisJson);
        EXPECT_EQ(answer, json({{"source", "local"}, {"proposals", local}, {"gbifError", c.error}}))
            << c.error;
    }
    // Four cases, four requests: a failed facet page is not retried and leads to no look-ups. The
    // number is kept to show further down that the offline, untrusted and address-less calls add
    // none.
    const std::size_t asked = gbif_.service.requests().size();
    EXPECT_EQ(asked, 4u);

    // Offline is a choice and not a failure, so gbifError is null here.
    json offline = kParisJson;
    offline["offline"] = true;
    EXPECT_EQ(generate(offline),
              json({{"source", "local"}, {"proposals", local}, {"gbifError", nullptr}}));
    // The cell at 0, 0 never contributes.
    EXPECT_EQ(generate({{"area", {{"south", -0.5}, {"west", -0.5}, {"north", 0.5}, {"east", 0.5}}},
                        {"offline", true}})["proposals"],
              json::array());

    // A CA that does not vouch for the server's certificate. The connection fails before any HTTP
    // status exists, so the test checks that a reason is given and that it does not look like a
    // status error, without tying itself to the TLS library's wording.
    gbif_.env.set("WRENLO_CA_FILE", gbif_.service.other_ca().string());
    json untrusted = generate(kParisJson);
    EXPECT_EQ(untrusted["source"], "local");
    // Must be an ASSERT: get<std::string>() throws on a null value.
    ASSERT_TRUE(untrusted["gbifError"].is_string());
    EXPECT_FALSE(untrusted["gbifError"].get<std::string>().starts_with("GBIF HTTP"));

    gbif_.env.unset("WRENLO_GBIF_URL");
    EXPECT_EQ(generate(kParisJson),
              json({{"source", "local"},
                    {"proposals", local},
                    {"gbifError", "no GBIF address in this build (WRENLO_GBIF_URL)"}}));
    EXPECT_EQ(gbif_.service.requests().size(), asked);

    // The setting names the service when the variable does not.
    gbif_.env.set("WRENLO_CA_FILE", gbif_.service.ca().string());
    {
        // The block gives the writer lock back before the next request, whose handler could
        // otherwise wait for it.
        auto writer = rig_.app().db.writer.lock();
        ASSERT_TRUE(
            database_migrations::set_setting(writer.conn(), "gbif_url", gbif_.service.root()));
    }
    gbif_.service.set_routes({{facet_path(kParis), body_route(facet_answer({{9705453, 4}}))}});
    EXPECT_EQ(generate(kParisJson)["source"], "gbif");
}

TEST_F(SpeciesListGenerate, RefusedAreasAndNoTaxonomy) {
    struct Case {
        json area;
        const char* error;
    };
    // In order: no height (south equals north), a latitude beyond 90, and a box across the 180th
    // meridian, which counts as inverted because west 170 is greater than east -170.
    const Case cases[] = {
        {{{"south", 10}, {"west", 20}, {"north", 10}, {"east", 30}}, "empty or inverted area"},
        {{{"south", 95}, {"west", 20}, {"north", 96}, {"east", 30}}, "area out of range"},
        {{{"south", 10}, {"west", 170}, {"north", 20}, {"east", -170}}, "empty or inverted area"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(generate({{"area", c.area}}, 400), json({{"error", c.error}}));
    // A body without an area, or with an incomplete one, is refused as 422; the complete but
    // unusable areas above get 400. None of them reaches the service.
    EXPECT_EQ(rig_.post("/species-lists/generate", json::object()).status, 422);
    EXPECT_EQ(rig_.post("/species-lists/generate", {{"area", {{"south", 1}}}}).status, 422);
    EXPECT_EQ(gbif_.service.requests().size(), 0u);

    // Without a taxonomy there is nothing to match against, so both ways end in 503. The second
    // call is given a good facet answer, which shows that a working service does not change this.
    Rig bare({.taxonomy = std::nullopt});
    json offline = kParisJson;
    offline["offline"] = true;
    EXPECT_EQ(bare.post_json("/species-lists/generate", offline, 503),
              json({{"error", "taxonomy not loaded"}}));
    gbif_.service.set_routes({{facet_path(kParis), body_route(facet_answer({{1, 1}}))}});
    EXPECT_EQ(bare.post_json("/species-lists/generate", kParisJson, 503),
              json({{"error", "taxonomy not loaded"}}));
}

} // namespace species_list_generate_test
