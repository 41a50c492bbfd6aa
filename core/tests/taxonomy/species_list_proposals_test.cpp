// The proposal queries of the species-list generator on the fixture taxonomy: GBIF keys through
// the cross-reference (in chunks), names through scientific names and synonyms, and map areas
// through the range cells.
#include "core/taxonomy/taxonomy_db.hpp"

#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <gtest/gtest.h>

namespace species_list_proposals_test {

using species_lists::GbifPair;
using species_lists::Proposal;

testing_support::TaxonomyFixtureOptions proposal_options() {
    testing_support::TaxonomyFixtureOptions options;
    // A second key of Parus major, a key of a genus, a homonym, and a plant with range cells.
    options.extra_taxonomy_sql = {
        "INSERT INTO gbif_xref VALUES (7, 111), (6, 222)",
        "INSERT INTO taxon_synonyms VALUES ('Parus homonymus', 7, 'certain', 'homonym', 'ioc', "
        "NULL, NULL)",
        "INSERT INTO nodes (id, rank, scientific_name, kingdom, \"class\") VALUES (95, 'species', "
        "'Quercus robur', 'Plantae', 'Magnoliopsida')"};
    options.extra_geo_sql = {"INSERT INTO geo_cells VALUES (95, (48 + 90) * 361 + (2 + 180), 40)"};
    return options;
}

using SpeciesListProposals = taxonomy_test::TaxonomyFixtureOf<proposal_options>;

TEST_F(SpeciesListProposals, FromGbifKeys) {
    const std::vector<GbifPair> pairs = {{9705453, 5}, {222, 3}, {2487879, 1}, {111, 7}, {999, 2}};
    auto mapped = db().species_list_proposals_for_gbif(pairs);
    ASSERT_TRUE(mapped) << mapped.error().message;
    const std::vector<Proposal> expected = {{7, "Parus major", "Aves", 12, true},
                                            {13, "Cyanistes caeruleus", "Aves", 1, true}};
    EXPECT_EQ(mapped->first, expected);
    EXPECT_EQ(mapped->second, (std::vector<GbifPair>{{222, 3}, {999, 2}}));

    // More keys than one query binds: the key in the last chunk is still found.
    std::vector<GbifPair> many;
    for (std::int64_t key = 10'001; key <= 12'500; ++key)
        many.emplace_back(key, 1);
    many.emplace_back(2487879, 4);
    auto chunked = db().species_list_proposals_for_gbif(many);
    ASSERT_TRUE(chunked) << chunked.error().message;
    ASSERT_EQ(chunked->first.size(), 1u);
    EXPECT_EQ(chunked->first[0].node_id, 13);
    EXPECT_EQ(chunked->first[0].records, 4u);
    EXPECT_EQ(chunked->second.size(), 2500u);
    EXPECT_EQ(db().species_list_proposals_for_gbif({})->first, std::vector<Proposal>{});
}

TEST_F(SpeciesListProposals, FromNames) {
    const std::vector<std::pair<std::string, std::uint64_t>> names = {
        {" Parus\t major ", 4}, // white space collapsed
        {"parus CAERULEUS", 3}, // a synonym, case ignored
        {"Parus ater", 2},      // its own node wins over the synonyms of that name
        {"Parus homonymus", 9}, // homonyms do not count
        {"   ", 9},
        {"Unknown name", 1},
        {"Parus major", 1}}; // the same node again: records added
    const std::vector<Proposal> expected = {{7, "Parus major", "Aves", 5, true},
                                            {13, "Cyanistes caeruleus", "Aves", 3, true},
                                            {41, "Parus ater", "Aves", 2, false}};
    EXPECT_EQ(db().species_list_proposals_by_names(names), expected);
}

TEST_F(SpeciesListProposals, FromRangeCells) {
    auto proposals = db().species_list_proposals_in_area({39.5, -5, 49, 3});
    ASSERT_TRUE(proposals) << proposals.error().message;
    const std::vector<Proposal> expected = {{7, "Parus major", "Aves", 15, true},
                                            {61, "Curruca cantillans", "Aves", 5, false}};
    EXPECT_EQ(*proposals, expected);
    // The cell at 0, 0 never counts (Parus major has 99 records there).
    EXPECT_EQ(db().species_list_proposals_in_area({-0.5, -0.5, 0.5, 0.5}), std::vector<Proposal>{});
}

testing_support::TaxonomyFixtureOptions without_geo() {
    testing_support::TaxonomyFixtureOptions options;
    options.write_geo = false;
    return options;
}

using SpeciesListProposalsWithoutGeo = taxonomy_test::TaxonomyFixtureOf<without_geo>;

TEST_F(SpeciesListProposalsWithoutGeo, RangeCellsGiveNothing) {
    EXPECT_EQ(db().species_list_proposals_in_area({39.5, -5, 49, 3}), std::vector<Proposal>{});
}

} // namespace species_list_proposals_test
