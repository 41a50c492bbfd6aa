// The generated taxonomy of the species-decision benchmark (10,000 species with 20 range cells
// each) and the candidate lists of its photos, shared by the bench and the answers test.
#pragma once

#include "core/tests/support/taxonomy_fixture.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace decision_bench {

inline constexpr int kBoxes = 4;
inline constexpr int kCandidates = 5;
inline constexpr std::int64_t kSpeciesCount = 10000;
inline constexpr std::int64_t kFirstCatalog = 200000;

// 10,000 species in 1,000 genera; each has 20 cells spread over the globe by its id.
inline const char* const kSpecies =
    "INSERT INTO nodes SELECT 100000 + i, 'species', 'Benchgenus' || (i // 10) || ' species' || i, "
    "NULL, 'accepted', "
    "NULL, 'Animalia', 'Chordata', 'Aves', 'Passeriformes', 'Benchidae' || (i // 100), "
    "'Benchgenus' || (i // 10), "
    "'species' || i, false, NULL, NULL, 200000 + i FROM range(10000) t(i)";
inline const char* const kCells = "INSERT INTO geo_cells SELECT 100000 + i, ((i * 7 + j) % 170 + "
                                  "5) * 361 + ((i * 13 + j * 3) % 350 + 5), 1 + j "
                                  "FROM range(10000) t(i), range(20) u(j)";

/// Adds the generated species and their cells to fixture options.
inline void add_bench_species(testing_support::TaxonomyFixtureOptions& options) {
    options.extra_taxonomy_sql.push_back(kSpecies);
    options.extra_geo_sql.push_back(kCells);
}

/// The classifier candidates of box `box` of photo number `photo`: five catalogue ids spread
/// over the generated species with falling scores (photo 0 is the bench's original photo).
inline std::vector<std::pair<std::int64_t, float>> box_candidates(int photo, int box) {
    std::vector<std::pair<std::int64_t, float>> pairs;
    for (int c = 0; c < kCandidates; ++c) {
        const std::int64_t offset =
            (137 * box + 1931 * c + 7919 * static_cast<std::int64_t>(photo)) % kSpeciesCount;
        pairs.emplace_back(kFirstCatalog + offset, 0.4f / static_cast<float>(c + 1));
    }
    return pairs;
}

} // namespace decision_bench
