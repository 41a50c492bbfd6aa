// Shared set-up of the species-decision tests: the taxonomy fixture with the decision species
// and ranges added, opened as a handle.
#pragma once

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/taxonomy/taxonomy_test_support.hpp"

#include <gtest/gtest.h>

namespace decision_test {

using taxonomy_test::ok;

inline std::string decision_script(const char* name) {
    return testing_support::detail::slurp(testing_support::source_dir() / "core/tests/decision/fixtures" /
                                          name);
}

/// Fixture options with the decision rows added to both files.
inline testing_support::TaxonomyFixtureOptions decision_options() {
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql.push_back(decision_script("taxonomy_40_species_decision.sql"));
    options.extra_geo_sql.push_back(decision_script("geo_40_species_decision.sql"));
    return options;
}

/// Writes the decision fixture (adjusted by `adjust`) into a fresh folder and opens it.
template <class Adjust>
taxonomy::TaxonomyDb open_decision(const std::filesystem::path& folder, Adjust adjust) {
    auto options = decision_options();
    adjust(options);
    return taxonomy_test::open_fixture(folder, options);
}

inline taxonomy::TaxonomyDb open_decision(const std::filesystem::path& folder) {
    return open_decision(folder, [](testing_support::TaxonomyFixtureOptions&) {});
}

/// A suite sharing one decision fixture handle (read-only).
using DecisionFixture = taxonomy_test::TaxonomyFixtureOf<decision_options>;

} // namespace decision_test
