// Shared set-up of the keyword tests: the taxonomy fixture with the keyword rows added.
#pragma once

#include "core/tests/support/taxonomy_fixture.hpp"
#include "core/tests/taxonomy/taxonomy_test_support.hpp"

namespace keywords_test {

inline testing_support::TaxonomyFixtureOptions keyword_options() {
    testing_support::TaxonomyFixtureOptions options;
    options.write_geo = false;
    options.extra_taxonomy_sql.push_back(testing_support::detail::slurp(
        testing_support::source_dir() / "core/tests/keywords/fixtures/40_keywords.sql"));
    return options;
}

/// A suite sharing one keyword fixture handle (read-only).
using KeywordFixture = taxonomy_test::TaxonomyFixtureOf<keyword_options>;

using Lineage = std::vector<std::string>;

} // namespace keywords_test
