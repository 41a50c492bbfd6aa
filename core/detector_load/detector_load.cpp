// Detector load failure summary, CPU fallback decision and the missing-library hint.
#include "core/detector_load/detector_load.hpp"

#include "core/inference/ort_runtime.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>

namespace detector_load {

namespace {

// Turns the outcome of detector load attempts into a record that can be written as JSON, and
// decides whether a failed attempt is repeated on the CPU. Records built here carry Unix seconds
// from one clock helper, which gives 0 for a clock before 1970, while a record read from JSON
// keeps its stored time. The list of missing libraries is the input for the hint text, and an
// empty list gives no hint. Nothing is cached: environment variables and folders are looked at
// again on each call.
std::uint64_t unix_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? std::uint64_t(secs) : 0;
}

// The separator goes before every part except the first, so an empty list gives an empty string
// and a single part stands alone.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

} // namespace

DetectorLoadError DetectorLoadError::not_found(const std::vector<std::string>& candidate_paths) {
    // The braces fill the struct by position: kind, message, hint, accel_requested, at. Reordering
    // the fields in the header changes what these values mean.
    return {"notFound", "no detector file in any candidate path: " + join(candidate_paths, ", "),
            std::nullopt, false, unix_now()};
}

DetectorLoadError DetectorLoadError::stamped(std::string kind, std::string message) {
    return {std::move(kind), std::move(message), std::nullopt, false, unix_now()};
}

nlohmann::ordered_json to_json(const DetectorLoadError& e) {
    // The ordered type keeps the keys in this sequence. Both branches for the hint are wrapped as
    // JSON values because a conditional needs one common type, and a missing hint is written as
    // null.
    return {{"kind", e.kind},
            {"message", e.message},
            {"hint", e.hint ? nlohmann::ordered_json(*e.hint) : nlohmann::ordered_json(nullptr)},
            {"accelRequested", e.accel_requested},
            {"at", e.at}};
}

Result<DetectorLoadError> load_error_from_json(const nlohmann::json& json) {
    const auto bad = [](std::string what) {
        return fail(Errc::parse, what + ", expected struct DetectorLoadError");
    };
    if (!json.is_object()) return bad("invalid type");
    // "hint" is left out of this list because it may be absent. The presence check must come
    // first, since indexing a const JSON object with a missing key is undefined.
    for (const char* key : {"kind", "message", "accelRequested", "at"})
        if (!json.contains(key)) return bad(fmt::format("missing field `{}`", key));
    // The time must be held as an unsigned integer, so a parsed -1 or 1.5 is rejected here.
    if (!json["kind"].is_string() || !json["message"].is_string() ||
        !json["accelRequested"].is_boolean() || !json["at"].is_number_unsigned())
        return bad("invalid type");
    DetectorLoadError e;
    e.kind = json["kind"].get<std::string>();
    e.message = json["message"].get<std::string>();
    // An absent hint and a null hint both read as no hint; any other non-string value fails.
    if (json.contains("hint") && !json["hint"].is_null()) {
        if (!json["hint"].is_string()) return bad("invalid type for `hint`");
        e.hint = json["hint"].get<std::string>();
    }
    e.accel_requested = json["accelRequested"].get<bool>();
    e.at = json["at"].get<std::uint64_t>();
    return e;
}

DetectorLoadError detector_load_failure(const std::vector<DetectorLoadAttempt>& attempts,
                                        std::optional<std::string> hint) {
    DetectorLoadError e;
    // The last attempt alone decides the kind. An accelerated timeout followed by a CPU failure
    // gives "failed", with a message like "accelerated: timeout (x) | CPU: y". The empty check
    // guards back(), and no attempts at all give "failed" with an empty message.
    e.kind = !attempts.empty() && attempts.back().outcome == LoadOutcome::TimedOut ? "timeout"
                                                                                   : "failed";
    std::vector<std::string> parts;
    for (const auto& a : attempts) {
        const char* mode = a.accelerated ? "accelerated" : "CPU";
        parts.push_back(a.outcome == LoadOutcome::TimedOut
                            ? fmt::format("{}: timeout ({})", mode, a.detail)
                            : fmt::format("{}: {}", mode, a.detail));
        // Once one attempt was accelerated the flag stays true, even if the last one ran on the
        // CPU.
        e.accel_requested = e.accel_requested || a.accelerated;
    }
    e.message = join(parts, " | ");
    e.hint = std::move(hint);
    e.at = unix_now();
    return e;
}

std::string load_error_line(const Error& error) {
    // Contexts are already joined to their causes with ": " when an error is wrapped.
    return error.message;
}

std::string cpu_fallback_label(LoadOutcome outcome) {
    return outcome == LoadOutcome::TimedOut ? "CPU (DirectML load timed out)"
                                            : "CPU (DirectML failed to load)";
}

EpResolution resolve_detector_ep(bool accelerated, bool coreml, LoadOutcome outcome) {
    // Success is tested first, so the label below is only built for Failed or TimedOut.
    if (outcome == LoadOutcome::Loaded) return {EpResolution::Action::NoFallback, {}};
    if (!accelerated || coreml) return {EpResolution::Action::GiveUp, {}};
    return {EpResolution::Action::RetryOnCpu, cpu_fallback_label(outcome)};
}

bool force_accel_commit_fail() {
    const char* v = std::getenv("WRENLO_FORCE_DML_COMMIT_FAIL");
    // Only an empty value and "0" count as off; "false" switches it on.
    return v && *v && std::string_view(v) != "0";
}

std::vector<std::string> missing_libraries(const std::vector<std::string>& libraries,
                                           const std::vector<std::filesystem::path>& folders) {
    std::vector<std::string> missing;
    for (const auto& name : libraries) {
        bool found = false;
        for (const auto& folder : folders) {
            std::error_code ec;
            // An empty folder is skipped because joining it with the name would search the current
            // directory. The error code overload returns false instead of throwing, so an
            // unreadable path counts as not found.
            if (!folder.empty() && std::filesystem::exists(folder / name, ec)) found = true;
        }
        if (!found) missing.push_back(name);
    }
    return missing;
}

std::vector<std::string> missing_vc_runtime_dlls() {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    // This link points to the running program. If it can't be read, the folder list stays empty
    // and the library is reported missing unless the override exists.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) folders.push_back(exe.parent_path());
    if (const char* env = std::getenv("WRENLO_ORT_LIBRARY"); env && *env) {
        // The override names the file itself; it counts when it exists under any name.
        const std::filesystem::path p(env);
        if (std::filesystem::exists(p, ec)) return {};
    }
    return missing_libraries({"libonnxruntime.so"}, folders);
}

std::optional<std::string> vcredist_hint(const std::vector<std::string>& missing) {
    if (missing.empty()) return std::nullopt;
    return fmt::format("Missing {} — reinstall Wrenlo so that the ONNX Runtime library sits beside "
                       "the program, and restart Wrenlo",
                       join(missing, ", "));
}

} // namespace detector_load
