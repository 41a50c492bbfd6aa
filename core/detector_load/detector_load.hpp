// Decisions and texts around detector load attempts: CPU retry after a failed accelerated load,
// the one-record summary of failed attempts, and the hint naming a missing runtime library.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace detector_load {

enum class LoadOutcome { Loaded, Failed, TimedOut };

/// One load attempt as the loader records it.
struct DetectorLoadAttempt {
    std::string detail; ///< `load_error_line` of the failure, or the loader's own text
    bool accelerated = false;
    LoadOutcome outcome = LoadOutcome::Failed;
};

/// The summary shown by diagnostics and status routes.
struct DetectorLoadError {
    std::string kind; ///< "notFound", "failed" or "timeout"
    std::string message;
    std::optional<std::string> hint;
    bool accel_requested = false;
    std::uint64_t at = 0; ///< Unix seconds (0 before 1970)

    /// "no detector file in any candidate path: " and the paths joined with ", ".
    static DetectorLoadError not_found(const std::vector<std::string>& candidate_paths);
    /// A failure of `kind` with `message`, stamped now.
    static DetectorLoadError stamped(std::string kind, std::string message);
    bool operator==(const DetectorLoadError&) const = default;
};

/// {"kind", "message", "hint", "accelRequested", "at"}. Never fails.
nlohmann::ordered_json to_json(const DetectorLoadError& error);
/// Reads the same form; fails with a message ending in "expected struct DetectorLoadError".
Result<DetectorLoadError> load_error_from_json(const nlohmann::json& json);

/// Summarises the attempts in order. Never fails.
DetectorLoadError detector_load_failure(const std::vector<DetectorLoadAttempt>& attempts,
                                        std::optional<std::string> hint);

/// The error on one line: its message, each cause after ": ". Never fails.
std::string load_error_line(const Error& error);

/// "CPU (DirectML load timed out)" for TimedOut, "CPU (DirectML failed to load)" otherwise.
std::string cpu_fallback_label(LoadOutcome outcome);

/// What to do after one attempt.
struct EpResolution {
    enum class Action { NoFallback, GiveUp, RetryOnCpu } action = Action::NoFallback;
    std::string accelerator_text; ///< for RetryOnCpu: the text the successful retry records
    bool operator==(const EpResolution&) const = default;
};

/// No fallback after a load; give up after a CPU or Core ML attempt; else retry on the CPU.
EpResolution resolve_detector_ep(bool accelerated, bool coreml, LoadOutcome outcome);

/// True when WRENLO_FORCE_DML_COMMIT_FAIL is set to a non-empty value other than "0".
bool force_accel_commit_fail();

/// The runtime libraries the detector needs that are missing: on Linux the ONNX Runtime library
/// ("libonnxruntime.so"), looked for beside the program and at the WRENLO_ORT_LIBRARY override.
std::vector<std::string> missing_vc_runtime_dlls();

/// The names of `libraries` found in none of `folders` (an unreadable path counts as missing).
std::vector<std::string> missing_libraries(const std::vector<std::string>& libraries,
                                           const std::vector<std::filesystem::path>& folders);

/// Advice naming the missing libraries; nothing for an empty list.
std::optional<std::string> vcredist_hint(const std::vector<std::string>& missing);

} // namespace detector_load
