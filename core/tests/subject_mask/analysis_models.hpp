// Test helper: writes the tiny mask and eye stand-in models with analysis_models.py.
#pragma once

#include "core/tests/support/test_support.hpp"

#include <filesystem>
#include <string>

namespace analysis_test {

/// Writes model `kind` (see analysis_models.py) to dir/name; empty path when the generator fails.
inline std::filesystem::path make_model(const testing_support::TempDir &dir,
                                        const std::string &kind, const std::string &json = {}) {
    const auto path = dir / (kind + ".onnx");
    std::string command =
        testing_support::python() + " " +
        (testing_support::source_dir() / "core/tests/tools/analysis_models.py").string() + " " +
        kind + " " + path.string();
    if (!json.empty()) command += " '" + json + "'";
    command += " 2>&1";
    const auto run = testing_support::run_command(command);
    if (run.exit_code != 0 || !std::filesystem::exists(path)) return {};
    return path;
}

} // namespace analysis_test
