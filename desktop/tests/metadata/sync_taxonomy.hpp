// The fixture taxonomy with the keyword rows (fox, wolf, corvid, gull forms) for metadata tests.
#pragma once

#include "core/tests/keywords/keywords_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

namespace sync_taxonomy {

/// The keyword taxonomy written into `folder` and opened; nothing (with a test failure) when it
/// cannot be.
inline std::optional<taxonomy::TaxonomyDb> open(const std::filesystem::path& folder) {
    auto files = testing_support::write_taxonomy_fixture(folder, keywords_test::keyword_options());
    EXPECT_TRUE(files) << files.error().message;
    if (!files) return std::nullopt;
    auto opened = taxonomy::TaxonomyDb::open(files->taxonomy);
    EXPECT_TRUE(opened) << opened.error().message;
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

} // namespace sync_taxonomy
