// The fixture taxonomy with the keyword rows (fox, wolf, corvid, gull forms) for metadata tests.
#pragma once

#include "core/tests/keywords/keywords_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

namespace sync_taxonomy {

/// The keyword taxonomy written into `folder` and opened; nothing (with a test failure) when it
/// cannot be.
inline std::optional<taxonomy::TaxonomyDb> open(const std::filesystem::path& folder) {
    return server_tests::open_fixture_taxonomy(folder, keywords_test::keyword_options());
}

} // namespace sync_taxonomy
