// Map areas of species lists: the check, the range cells a box meets, the GBIF facet address and
// answer, and the merging of proposals.
#include "core/species_lists/area.hpp"

#include "core/species_lists/proposals.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>

namespace species_list_area_test {

using species_lists::Area;
using species_lists::Proposal;

// Checks the pure functions behind building a species list from a map area, with no database or
// network. An Area is validated, turned into one-degree cell numbers or into a GBIF request
// address, and the facet answer becomes pairs of species key and count. Proposals are then merged
// per node and sorted. The tests also fix the exact JSON text and error messages.
TEST(SpeciesListArea, ValidationAndCells) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Area area;
        const char* error; // nullptr: valid
        std::vector<std::int32_t> cells;
    };
    // Areas read south, west, north, east. A cell number is (floor(lat) + 90) * 361 + floor(lon) +
    // 180: latitude 10 and longitude 20 give 100 * 361 + 200 = 36300, and one degree north adds
    // 361. North and east edges are exclusive, so 10 to 12 covers rows 10 and 11 only, and east 21
    // does not add column 21. A box across the 180th meridian, west 170 to east -170, counts as
    // inverted.
    static const Case cases[] = {
        {{10, 20, 10, 30}, "empty or inverted area", {}},
        {{95, 20, 96, 30}, "area out of range", {}},
        {{10, 170, 20, -170}, "empty or inverted area", {}},
        {{10, -181, 20, 30}, "area out of range", {}},
        {{nan, 0, 1, 1}, "area out of range", {}},
        {{0, 0, inf, 1}, "area out of range", {}},
        {{10.5, 20.2, 11.5, 21}, nullptr, {36300, 36661}},
        {{10.2, 20.2, 10.4, 20.4}, nullptr, {36300}},
        {{10, 20, 12, 21}, nullptr, {36300, 36661}},
        {{-90, 179.5, -89.5, 180}, nullptr, {359}},
        {{89.5, -180, 90, -179.5}, nullptr, {(89 + 90) * 361}},
    };
    for (const Case& c : cases) {
        auto valid = c.area.validated();
        if (c.error) {
            ASSERT_FALSE(valid) << c.error;
            EXPECT_EQ(valid.error().message, c.error);
            // A refused area has no value, so the cell check below must be skipped.
            continue;
        }
        ASSERT_TRUE(valid) << valid.error().message;
        EXPECT_EQ(valid->cells(), c.cells) << c.area.south << "," << c.area.west;
    }
    // Values beyond any cell saturate instead of overflowing.
    EXPECT_EQ((Area{-1e300, -1e300, -1e299, -1e299}.cells()), std::vector<std::int32_t>{});
    // cells() is called without validated() here, so it must clip by itself. The result is each
    // cell of the globe once, 180 * 360 = 64800, although the numbering step is 361. Converting
    // such doubles to an integer before clipping would be undefined behaviour.
    EXPECT_EQ(Area({-1e300, -1e300, 1e300, 1e300}).cells().size(), 180u * 360u);
}

TEST(SpeciesListArea, JsonText) {
    const Area area{43.5, -1.25, 44, 0.5};
    // The key order is fixed, and a whole number such as 44 is written as 44.0 because the fields
    // are doubles.
    EXPECT_EQ(species_lists::area_text(area),
              R"({"south":43.5,"west":-1.25,"north":44.0,"east":0.5})");
    EXPECT_EQ(species_lists::area_from_text(species_lists::area_text(area)), area);
    // Empty text, broken JSON, a wrong top-level type, a missing side and a side given as a string
    // all read as no area, without an exception.
    for (const char* bad : {"", "not json", "[]", R"({"south":1,"west":2,"north":3})",
                            R"({"south":"1","west":2,"north":3,"east":4})"})
        EXPECT_EQ(species_lists::area_from_text(bad), std::nullopt) << bad;
}

TEST(SpeciesListProposals, MergeSumsPerNodeAndSortsByRecordsThenBytes) {
    // Node 3 appears twice, with 5 and 7 records. It must be summed to 12 before sorting, since
    // either part alone would put it last.
    std::vector<Proposal> proposals = {{1, "anas acuta", "Aves", 12, true},
                                       {2, "Anas crecca", std::nullopt, 12, false},
                                       {3, "Vulpes vulpes", "Mammalia", 5, true},
                                       {3, "other name", "X", 7, false},
                                       {4, "Meles meles", "Mammalia", 30, false}};
    const std::vector<Proposal> merged = species_lists::merge_proposals(proposals);
    // Most records first. The three nodes with 12 are then ordered by the bytes of their names, so
    // capitals come before small letters: "Anas crecca", "Vulpes vulpes", "anas acuta". The merged
    // node keeps the name and class of its first entry.
    const std::vector<Proposal> expected = {{4, "Meles meles", "Mammalia", 30, false},
                                            {2, "Anas crecca", std::nullopt, 12, false},
                                            {3, "Vulpes vulpes", "Mammalia", 12, true},
                                            {1, "anas acuta", "Aves", 12, true}};
    EXPECT_EQ(merged, expected);
    EXPECT_EQ(
        nlohmann::ordered_json(merged[1]).dump(),
        R"({"nodeId":2,"scientificName":"Anas crecca","class":null,"records":12,"identifiable":false})");
}

TEST(SpeciesListProposals, GbifFacetAddressAndAnswer) {
    // The slash ending the base must not be doubled. Ranges are written low to high with four
    // decimals, and limit=0 asks for the facet counts without any occurrence records.
    EXPECT_EQ(species_lists::gbif_facet_url("https://gbif.test/", Area{43.5, -1.25, 44, 0.5}, 3000),
              "https://gbif.test/v1/occurrence/search?decimalLatitude=43.5000,44.0000"
              "&decimalLongitude=-1.2500,0.5000&kingdomKey=1&occurrenceStatus=PRESENT"
              "&hasGeospatialIssue=false&facet=speciesKey&facetLimit=3000&limit=0");

    // Entries are dropped one by one, not the whole answer: a name that is not a number, a name
    // that is not a string, a negative count, and counts parsed as floating point, which includes
    // 1e3. The field name is accepted as SPECIES_KEY, speciesKey or species_key, and a facet whose
    // counts are missing or not an array adds nothing.
    const auto answer = nlohmann::json::parse(R"({"facets": [
        {"field": "SPECIES_KEY", "counts": [{"name": "7", "count": 5}, {"name": "abc", "count": 9},
                                            {"name": "8", "count": -1}, {"name": "9", "count": 1.5},
                                            {"name": "10", "count": 1e3}, {"name": 11, "count": 4}]},
        {"field": "speciesKey", "counts": [{"name": "3", "count": 9}, {"name": "+4", "count": 9}]},
        {"field": "genusKey", "counts": [{"name": "1", "count": 100}]},
        {"field": "species_key"},
        {"field": "species_key", "counts": {"name": "2", "count": 2}}]})");
    auto pairs = species_lists::parse_gbif_species_facet(answer);
    ASSERT_TRUE(pairs) << pairs.error().message;
    // Pairs from both usable facets end in one list, highest count first, and "+4" reads as 4.
    EXPECT_EQ(*pairs, (std::vector<species_lists::GbifPair>{{3, 9}, {4, 9}, {7, 5}}));

    for (const char* bad : {R"({})", R"({"facets": {}})", R"([])", R"({"facets": null})"}) {
        auto refused = species_lists::parse_gbif_species_facet(nlohmann::json::parse(bad));
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "no facets in GBIF answer");
    }
    // An empty facets array is a valid answer with no species, unlike a missing or wrongly typed
    // one, which is an error.
    EXPECT_EQ(species_lists::parse_gbif_species_facet(nlohmann::json::parse(R"({"facets": []})")),
              std::vector<species_lists::GbifPair>{});
}

} // namespace species_list_area_test
