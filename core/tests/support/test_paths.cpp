// Where the checkout, the shared fixtures and the build's generated fixtures lie, fixed when the
// tests are configured.
#include "core/tests/support/test_support.hpp"

namespace testing_support {

std::filesystem::path source_dir() { return WRENLO_SOURCE_DIR; }
std::filesystem::path testdata_dir() { return WRENLO_TESTDATA_DIR; }
std::string python() { return WRENLO_PYTHON; }
std::filesystem::path build_fixture_dir() {
    return WRENLO_TEST_FIXTURE_DIR;
}

} // namespace testing_support
