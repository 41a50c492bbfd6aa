// Accelerator self-check of the detector: the accelerated run on a reference photo is compared
// with a CPU run, and the verdict is saved per adapter, runtime tag and model in the data folder.
#pragma once

#include "core/common/result.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ep_probe {

/// Allowed, Banned (what differed) or Inconclusive (why no decision).
struct EpVerdict {
    enum class Kind { Allowed, Banned, Inconclusive } kind = Kind::Allowed;
    std::string text;
    static EpVerdict allowed() { return {Kind::Allowed, {}}; }
    static EpVerdict banned(std::string t) { return {Kind::Banned, std::move(t)}; }
    static EpVerdict inconclusive(std::string t) { return {Kind::Inconclusive, std::move(t)}; }
    bool operator==(const EpVerdict&) const = default;
};

/// `Allowed`, `Banned("...")` or `Inconclusive("...")`, as log lines show it.
std::string debug_string(const EpVerdict& verdict);

/// The most confident detection of one run.
struct TopDetection {
    std::string class_name;
    float confidence = 0;
    std::array<float, 4> bbox{}; ///< x1, y1, x2, y2
    static TopDetection of(const inference::Detection& detection);
    bool operator==(const TopDetection&) const = default;
};

/// What a verdict is valid for.
struct EpContext {
    std::string directml_tag; ///< the accelerated runtime's version tag ("1.15.4")
    std::string model_id;     ///< the detector model's file name
    std::optional<std::string> adapter;
};

/// The saved verdict ("detector-ep.json").
struct DetectorEpRecord {
    std::uint32_t version = 1;
    std::string ep; ///< "dml" or "cpu"
    std::string reason;
    std::optional<std::string> adapter;
    std::string directml_tag;
    std::string model_id;
    std::uint64_t measured_at = 0;
    std::optional<TopDetection> dml_top;
    std::optional<TopDetection> cpu_top;
    bool operator==(const DetectorEpRecord&) const = default;
};

/// The record as JSON, keys in field order. Never fails.
nlohmann::ordered_json to_json(const DetectorEpRecord& record);
/// Reads a record; unknown keys ignored, absent "adapter", "dmlTop", "cpuTop" are null. Fails
/// with a message ending in "expected struct DetectorEpRecord".
Result<DetectorEpRecord> record_from_json(const nlohmann::json& json);

/// One probe run.
struct DetectorProbeRun {
    EpVerdict verdict;
    std::optional<TopDetection> dml_top;
    std::optional<TopDetection> cpu_top;
    std::optional<DetectorEpRecord> record; ///< present only when a comparison ran
    std::optional<inference::Detector> cpu_detector;
};

/// Why no run came back; `timed_out` lets the loader test `ort_session_wedged`.
struct ProbeFailure {
    std::string text;
    bool timed_out = false;
};

using ProbeOutcome = std::expected<DetectorProbeRun, ProbeFailure>;

/// data_folder / "detector-ep.json".
std::filesystem::path detector_ep_record_path(const std::filesystem::path& data_folder);

/// The saved record; nothing when the file cannot be read or does not parse.
std::optional<DetectorEpRecord> load_detector_ep_record(const std::filesystem::path& path);

/// Writes the record pretty-printed (two blanks) in place. Fails with an I/O error.
Result<void> save_detector_ep_record(const std::filesystem::path& path,
                                     const DetectorEpRecord& record);

/// Version 1 and the same adapter, tag and model id, byte for byte.
bool record_is_current(const DetectorEpRecord& record, const EpContext& context);

/// The saved reason when the accelerator would be used and a current record says "cpu".
std::optional<std::string> detector_load_on_cpu(bool use_accelerator,
                                                const std::optional<DetectorEpRecord>& record,
                                                const EpContext& context);

/// Whether the CPU comparison must run (no current record, or the accelerator found nothing).
bool needs_cpu_comparison(const std::optional<DetectorEpRecord>& record, const EpContext& context,
                          const std::vector<inference::Detection>& accelerated);

/// Runs the check on the thread "wrenlo-ep-probe" and waits at most `limit`. Fails with
/// "probe error: ..." or, when nothing came back in time, "probe timed out after {s} s".
ProbeOutcome run_detector_probe(const inference::Detector& detector,
                                const std::filesystem::path& model_path,
                                const std::optional<DetectorEpRecord>& saved,
                                const EpContext& context, std::chrono::milliseconds limit);

/// True when the detector's session lock is held by someone else at this instant.
bool ort_session_wedged(const inference::Detector& detector);

/// The most confident detection with a finite confidence (the last of equals); nothing if none.
std::optional<TopDetection> top_detection(const std::vector<inference::Detection>& detections);

/// The reference photo decoded. Fails with "decode the embedded probe reference image: ...".
Result<inference::RgbaImage> reference_rgba();

/// Compares CPU and accelerated detections of the reference photo.
EpVerdict detector_outputs_agree(const std::vector<inference::Detection>& cpu,
                                 const std::vector<inference::Detection>& accelerated);

/// The reference photo resized to side x side (triangle filter) as three planes of byte / 255.
/// Fails with "decode the embedded ANE probe reference image: ...".
Result<std::vector<float>> probe_reference_tensor(std::uint32_t side);

/// Compares CPU and accelerated embeddings (cosine at least 0.995 passes).
EpVerdict encoder_outputs_agree(const std::vector<float>& cpu,
                                const std::vector<float>& accelerated);

/// Resizes RGBA to exactly width x height with a triangle (linear) filter. Never fails for
/// non-zero sizes.
inference::RgbaImage resize_triangle(const inference::RgbaImage& image, std::uint32_t width,
                                     std::uint32_t height);

} // namespace ep_probe
