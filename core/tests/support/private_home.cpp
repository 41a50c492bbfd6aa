// Every test executable starts with HOME and the XDG folders in a private temporary folder, so
// that nothing a test logs or saves before it sets up its own home can reach the user's files.
#include "core/tests/support/test_support.hpp"

#include <cstdlib>

namespace {

struct PrivateHome {
    testing_support::TempDir home;
    PrivateHome() {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home.path() / "state").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    }
};

const PrivateHome private_home;

} // namespace
