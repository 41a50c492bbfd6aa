// What a test needs from outside the project (the shared real files beside it, a command-line
// tool): on a developer's machine a missing one skips the test; under CI (CI=true) it fails the
// test, naming what is missing, so a lost package cannot silently switch a test off.
#pragma once

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace testing_support {

/// True when the environment variable CI is "true", as CI runners set it.
inline bool running_in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

/// Nothing when `name` is found on PATH; else why the test cannot run.
inline std::optional<std::string> missing_tool(const std::string& name) {
    if (run_command("command -v '" + name + "' >/dev/null 2>&1").exit_code == 0)
        return std::nullopt;
    return name + " is not installed (see scripts/debian-packages.txt)";
}

/// Nothing when `path` exists; else why the test cannot run. A path under the shared real files
/// names that folder when the folder itself is absent.
inline std::optional<std::string> missing_path(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return std::nullopt;
    const auto folder = testdata_dir();
    const auto relative = path.lexically_relative(folder);
    const bool under_folder = !relative.empty() && *relative.begin() != "..";
    if (under_folder && !std::filesystem::exists(folder, ec))
        return "test data folder missing: " + folder.lexically_normal().string();
    return "test data missing: " + path.lexically_normal().string();
}

/// A test data path under the shared real files, with the same check as `missing_path`.
inline std::optional<std::string> missing_testdata(const std::filesystem::path& relative) {
    return missing_path(testdata_dir() / relative);
}

} // namespace testing_support

/// Ends the current test when `missing` (an optional reason) holds a reason: skipped normally,
/// failed under CI=true. Use it at the top level of a test body or SetUp.
#define WRENLO_REQUIRE(missing)                                                                    \
    do {                                                                                           \
        if (const std::optional<std::string> wrenlo_missing_ = (missing)) {                        \
            if (::testing_support::running_in_ci())                                                \
                GTEST_FAIL() << *wrenlo_missing_ << " (required when CI=true)";                    \
            GTEST_SKIP() << *wrenlo_missing_;                                                      \
        }                                                                                          \
    } while (false)
