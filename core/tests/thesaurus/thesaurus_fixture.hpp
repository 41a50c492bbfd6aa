// The shared test taxonomy plus the thesaurus rows of fixtures/45_thesaurus.sql, written into a
// folder and opened.
#pragma once

#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace thesaurus_fixture {

/// Writes the taxonomy files into `folder` and opens them; nothing (with a test failure) when
/// that fails.
inline std::optional<taxonomy::TaxonomyDb> open_taxonomy(const std::filesystem::path& folder) {
    testing_support::TaxonomyFixtureOptions options;
    options.extra_taxonomy_sql = {testing_support::detail::slurp(
        testing_support::source_dir() / "core/tests/thesaurus/fixtures/45_thesaurus.sql")};
    auto files = testing_support::write_taxonomy_fixture(folder, options);
    EXPECT_TRUE(files) << files.error().message;
    if (!files) return std::nullopt;
    auto opened = taxonomy::TaxonomyDb::open(files->taxonomy, testing_support::small_db_config());
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

} // namespace thesaurus_fixture
