// Gear rows folded into cells: order by gear then month, pairs by group, distinct photos, and
// rows or bodies of another shape.
#include "desktop/home/home_index/home_index_agg.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace gear_cells_from_rows_test {
namespace {

TEST(GearCellsFromRows, FoldsRowsIntoMonthlyCells) {
    struct Case {
        const char* name;
        const char* rows_body;
        const char* cells_body;
    };
    // Each row reads gear, photo, group, day. For gear 0 in 2024-05, photo 4 comes on two days and
    // photo 6 once, so the cell counts 2 photos and each group pair 1. In 2024-06 photo 5 sits in
    // both groups: each pair counts it, yet the cell total stays 1.
    static const Case cases[] = {
        {"by gear then month, pairs by group, a two-group photo once in the cell",
         R"({"gears":["A","B"],"groups":["bird","mammal"],"rows":[
             [1,7,0,"2024-05-02"],[0,5,1,"2024-06-01"],[0,5,0,"2024-06-01"],
             [0,6,0,"2024-05-31"],[0,4,1,"2024-05-01"],[0,4,1,"2024-05-09"]]})",
         R"({"cells":[[0,"2024-05",2,[[0,1],[1,1]]],[0,"2024-06",1,[[0,1],[1,1]]],
             [1,"2024-05",1,[[0,1]]]],"gears":["A","B"],"groups":["bird","mammal"]})"},
        {"rows of another shape are skipped",
         R"({"gears":["A"],"groups":["bird"],"rows":[[0,1.5,0,"2024-05-01"],[-1,2,0,"2024-05-01"],
             [0,3,0],[0,4,0,7],"row",[0,5,"0","2024-05-01"],[0,6,0,"2024-05-01"]]})",
         R"({"cells":[[0,"2024-05",1,[[0,1]]]],"gears":["A"],"groups":["bird"]})"},
        {"no rows", R"({"error":"x"})", R"({"cells":[],"gears":null,"groups":null})"},
        {"not an object", R"([1,2])", R"({"cells":[],"gears":null,"groups":null})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are parsed JSON, so key order and spacing do not matter, while the order of
        // cells and pairs does. A body without gears and groups must still give both keys, as
        // null.
        EXPECT_EQ(server::home_index::gear_cells_from_rows(nlohmann::json::parse(c.rows_body)),
                  nlohmann::json::parse(c.cells_body));
    }
}

} // namespace
} // namespace gear_cells_from_rows_test
