// GET and POST "/taxonomy/marine" through the route table: trimming (GET only), absent and
// repeated names, the refused bodies, and the answers without a taxonomy or for a failed query.
#include "desktop/taxonomy/marine_routes.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace marine_routes_test {

using json = nlohmann::json;
using taxonomy_rig::Rig;

TEST(TaxonomyMarine, GetAndPost) {
    Rig rig;
    struct Case {
        const char* query;
        const char* body;
    };
    static const Case cases[] = {
        {"", R"({"marine":{}})"},
        {"?names=%20,%20,,", R"({"marine":{}})"},
        // Trimmed, empty pieces dropped, a repeat listed once, genus and misspelling absent.
        {"?names=%20Parus%20major%20,,Larus%20marinus,Parus%20major,Parus,Larus%20marinu",
         R"({"marine":{"Larus marinus":true,"Parus major":false}})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rig.get(std::string("/taxonomy/marine") + c.query).body, c.body) << c.query;

    // POST takes the names as sent: a blank around a name finds nothing.
    EXPECT_EQ(rig.post_json("/taxonomy/marine",
                            {{"names", {" Lynx lynx", " Parus major", "Larus marinus"}}}),
              json::parse(R"({"marine":{"Larus marinus":true}})"));
    EXPECT_EQ(rig.post_json("/taxonomy/marine", {{"names", json::array()}}),
              json::parse(R"({"marine":{}})"));
    EXPECT_EQ(rig.post("/taxonomy/marine", json::object()).status, 422);
    EXPECT_EQ(rig.post("/taxonomy/marine", {{"names", {1, 2}}}).status, 422);
    auto anonymous =
        server_tests::call_without_token(rig.router(), "POST", "/taxonomy/marine",
                                         {{"content-type", "application/json"}}, R"({"names":[]})");
    EXPECT_EQ(anonymous.status, 401);

    // A species whose flag is unknown fails the lookup.
    json failed = rig.get_json("/taxonomy/marine?names=Mola%20incognita", 500);
    EXPECT_TRUE(failed["error"].is_string()) << failed.dump();
    EXPECT_EQ(failed.size(), 1u);
}

TEST(TaxonomyMarine, WithoutTaxonomy) {
    Rig bare({.taxonomy = std::nullopt});
    const char* not_loaded = R"({"error":"taxonomy not loaded","marine":{}})";
    EXPECT_EQ(bare.get("/taxonomy/marine?names=Parus%20major").body, not_loaded);
    auto posted = bare.post("/taxonomy/marine", {{"names", {"Parus major"}}});
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, not_loaded);
}

} // namespace marine_routes_test
