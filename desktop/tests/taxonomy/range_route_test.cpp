// "/taxonomy/range" through the route table: which range is chosen, the run-length cells, the
// quality record, and the answers without a taxonomy and for a failing range query.
#include "desktop/taxonomy/range_route.hpp"

#include "desktop/tests/taxonomy/taxonomy_rig.hpp"

#include <gtest/gtest.h>

namespace range_route_test {

using taxonomy_rig::Rig;
using taxonomy_rig::RigOptions;

// Blue tit (node 13, catalogue id 1003): cells at latitude 47, longitudes 5, 6 and 8, and a
// quality record; the great tit (node 7) has cells without a record.
RigOptions range_options() {
    RigOptions options;
    options.taxonomy->extra_geo_sql = {
        "INSERT INTO geo_cells VALUES (13, (47 + 90) * 361 + (5 + 180), 1), "
        "(13, (47 + 90) * 361 + (6 + 180), 1), (13, (47 + 90) * 361 + (8 + 180), 1);"
        "CREATE TABLE range_quality (node_id BIGINT, quality VARCHAR, note VARCHAR, "
        "source VARCHAR);"
        "INSERT INTO range_quality VALUES (13, 'good', NULL, 'gbif')"};
    return options;
}

TEST(TaxonomyRange, ChoosesTheRangeAndEncodesRuns) {
    Rig rig(range_options());
    const std::string blue_tit =
        R"({"cells":[47,5,2,47,8,1],"note":null,"quality":"good","runs":2,"source":"gbif"})";
    struct Case {
        const char* query;
        std::string body;
    };
    const Case cases[] = {
        {"", R"({"cells":[]})"},
        {"?nodeId=13", blue_tit},
        {"?form=%20%20&nodeId=13", blue_tit},
        {"?form=%20&catalogId=1003", blue_tit},
        {"?nodeId=13&catalogId=1001", blue_tit},
        {"?form=%20", R"({"cells":[]})"},
        {"?catalogId=424242", R"({"cells":[]})"},
        {"?nodeId=7",
         R"({"cells":[40,-4,1,48,2,1],"note":null,"quality":null,"runs":2,"source":null})"},
        {"?nodeId=11", R"({"cells":[],"note":null,"quality":null,"runs":0,"source":null})"},
        // A form wins over the node; its trinomial is compared without case.
        {"?form=%20parus%20major%20corsus%20&nodeId=13",
         R"({"cells":[40,-4,2],"note":null,"quality":null,"runs":1,"source":"gbif_subspecies"})"},
        {"?form=Nullus%20nullus%20nullus",
         R"({"cells":[],"note":null,"quality":null,"runs":0,"source":"gbif_subspecies"})"},
    };
    for (const Case& c : cases) {
        auto answer = rig.get(std::string("/taxonomy/range") + c.query);
        EXPECT_EQ(answer.status, 200) << c.query;
        EXPECT_EQ(answer.body, c.body) << c.query;
    }
    for (const char* query : {"?nodeId=x", "?catalogId=1.5", "?nodeId=1&nodeId=2"})
        EXPECT_EQ(rig.get(std::string("/taxonomy/range") + query).status, 400) << query;
}

TEST(TaxonomyRange, WithoutTaxonomyAndFailedQuery) {
    Rig bare({.taxonomy = std::nullopt});
    auto answer = bare.get("/taxonomy/range?nodeId=13");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"cells":[],"error":"taxonomy not loaded"})");

    // Cell keys that are not numbers make both range queries fail.
    RigOptions broken;
    broken.taxonomy->extra_geo_sql = {
        "DROP TABLE geo_cells; DROP TABLE form_cells;"
        "CREATE TABLE geo_cells (node_id BIGINT, cell_key VARCHAR, n INTEGER);"
        "CREATE TABLE form_cells (form_id BIGINT, cell_key VARCHAR, n INTEGER);"
        "INSERT INTO geo_cells VALUES (13, 'x', 1); INSERT INTO form_cells VALUES (2, 'x', 1)"};
    Rig rig(broken);
    for (const char* query : {"?nodeId=13", "?form=Parus%20major%20corsus"}) {
        auto failed = rig.get_json(std::string("/taxonomy/range") + query, 500);
        EXPECT_EQ(failed.size(), 1u) << query << " " << failed.dump();
        EXPECT_TRUE(failed["error"].is_string()) << query;
    }
}

} // namespace range_route_test
