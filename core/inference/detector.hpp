// The object detector: loading (plain or enciphered), preprocessing to its 576 x 576 input,
// decoding of its boxes and class logits, and the per-process detector counters.
#pragma once

#include "core/common/result.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace inference {

class DetectorSession;
/// Shared handle to one detector session; every copy runs on the same session, one run at a time.
using Detector = std::shared_ptr<DetectorSession>;

/// One found animal; box corners are fractions of the image.
struct Detection {
    unsigned class_index = 0;
    std::string class_name;
    float confidence = 0;
    float x1 = 0;
    float y1 = 0;
    float x2 = 0;
    float y2 = 0;
    bool operator==(const Detection&) const = default;
};

/// {"classIndex", "className", "confidence", "x1", "y1", "x2", "y2"}. Never fails.
nlohmann::ordered_json to_json(const Detection& detection);
/// Reads the same form; fails with a message ending in "expected struct Detection".
Result<Detection> detection_from_json(const nlohmann::json& json);

inline constexpr int kInputSide = 576;
inline constexpr std::size_t kInputValues = 3 * kInputSide * kInputSide; // 995,328
inline constexpr unsigned kDetectorClasses = 6;
inline constexpr unsigned kLogitsPerQuery = 8;
inline constexpr float kNoAnimalThreshold = 0.5f;
inline constexpr std::size_t kRecentWindow = 200;

/// The class name of an index 0 to 5 ("amphibian" ... "reptiles"); "" beyond.
std::string_view class_name(unsigned class_index);

/// Loads a detector labelled "RTDETR". See `load_rtdetr_from_file_labeled`.
Result<Detector> load_rtdetr_from_file(const std::filesystem::path& path, bool use_accelerator);

/// Loads a detector from a model file, or from an enciphered ".pak" pack with the installed model
/// key. Fails with "load detector from bytes: simulated accelerated commit failure
/// (WRENLO_FORCE_DML_COMMIT_FAIL)" when that failure is forced, "load detector model: ..." when
/// the commit fails, "no model key for model pack {path}" when a pack has no key, and the errors
/// of the session builder and of the pack.
Result<Detector> load_rtdetr_from_file_labeled(const std::filesystem::path& path,
                                               bool use_accelerator, std::string_view label);

/// Loads a detector labelled "RTDETR" from model bytes.
Result<Detector> load_rtdetr_from_bytes(std::vector<std::uint8_t> bytes, bool use_accelerator);

/// Loads from model bytes, released once the session is committed. Fails with
/// "load detector from bytes: ..." and the errors of the session builder.
Result<Detector> load_rtdetr_from_bytes_labeled(std::vector<std::uint8_t> bytes,
                                                bool use_accelerator, std::string_view label);

/// Runs the detector on RGBA pixels (width x height x 4 bytes) and updates the counters. Fails
/// with "cannot resize a zero-sized image", "create input tensor: ...", "session.run: ...",
/// "extract boxes: ...", "extract class logits: ..." or the two output-contract messages.
Result<std::vector<Detection>> run_rtdetr_sync(const Detector& detector,
                                               std::span<const std::uint8_t> rgba,
                                               std::uint32_t width, std::uint32_t height);

/// The detections and the best raw score.
struct ProbeDetections {
    std::vector<Detection> detections;
    float best_raw = 0;
};

/// The same run without touching the counters; the same failures.
Result<ProbeDetections> run_rtdetr_probe(const Detector& detector,
                                         std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height);

/// True when the detector's session lock is held by someone else at this instant.
bool session_busy(const Detector& detector);

/// Bilinear resize with half-pixel centres to 576 x 576 and per-channel normalisation, as three
/// planes. Fails with "cannot resize a zero-sized image" for a zero side.
Result<std::vector<float>> preprocess_pixels(std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height);

/// The same into `out` (resized to kInputValues), for callers that keep one tensor from photo to
/// photo.
Result<void> preprocess_pixels_into(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                    std::uint32_t height, std::vector<float>& out);

/// Decodes raw outputs (4 box values and 8 logits per query) into at most 20 detections, most
/// confident first. Fails with the output-contract messages when the sizes do not match.
Result<std::vector<Detection>> decode_detections(std::span<const float> boxes,
                                                 std::span<const float> logits);

/// The highest sigmoid of logits 0 to 5 over all queries (non-finite values ignored), 0 if none.
float best_raw_score(std::span<const float> logits);

/// Class-agnostic suppression: IoU above 0.6 or one box inside the other. Returns the kept
/// detections, most confident first.
std::vector<Detection> apply_nms(std::vector<Detection> detections);

/// The network input back as interleaved RGB bytes (576 x 576 x 3); nothing for a short tensor.
std::optional<std::vector<std::uint8_t>> denormalize_input_tensor(std::span<const float> tensor);

/// Snapshot of the detector counters for diagnostics.
struct DetectorRuntimeStats {
    std::uint64_t images_seen = 0;
    std::uint64_t images_no_detection = 0;
    std::optional<float> max_raw_score_recent;
    std::size_t recent_window = kRecentWindow;
    bool operator==(const DetectorRuntimeStats&) const = default;
};

/// {"imagesSeen", "imagesNoDetection", "maxRawScoreRecent", "recentWindow"}. Never fails.
nlohmann::ordered_json to_json(const DetectorRuntimeStats& stats);

/// The counters now. Never fails.
DetectorRuntimeStats detector_runtime_stats();

/// The batch summary line, resetting the segment counters; nothing when no photo ran since the
/// last summary.
std::optional<std::string> take_detector_segment_summary();

/// JSON number of a single-precision value, written with its shortest text (0.612, not
/// 0.6119999885559082). Never fails.
double json_float(float value);

} // namespace inference
