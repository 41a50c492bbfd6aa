// Build step: writes the migrated template database that the test fixtures copy.
// Usage: wrenlo_test_template OUTPUT.duckdb
#include "core/tests/support/migrated_template.hpp"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.duckdb\n", argv[0]);
        return 2;
    }
    const std::filesystem::path out = argv[1];
    std::error_code ec;
    if (out.has_parent_path()) std::filesystem::create_directories(out.parent_path(), ec);
    auto written = testing_support::write_migrated_template(out);
    if (!written) {
        std::fprintf(stderr, "wrenlo_test_template: %s\n", written.error().message.c_str());
        return 1;
    }
    return 0;
}
