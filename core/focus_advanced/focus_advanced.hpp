// Advanced focus verdict of one detection box: nine sharpness features (saliency-weighted
// Laplacian statistics, local Laplacian variance percentiles, eye or salient patch, subject share)
// fed to the embedded focus classifier.
#pragma once

#include "core/common/result.hpp"
#include "core/eye_detector/eye_detector.hpp"
#include "core/focus_advanced/focus_classifier.hpp"
#include "core/subject_mask/subject_mask.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace focus_advanced {

/// Eye score from which the patch is centred on the best eye.
inline constexpr float kEyeThreshold = 0.6f;

/// One eye in normalised whole-image coordinates.
struct EyeCandidate {
    float x = 0;
    float y = 0;
    float confidence = 0;
};

/// The eyes found in a box, best first, and the threshold the verdict used.
struct EyeInfo {
    std::vector<EyeCandidate> eyes;
    float threshold_used = kEyeThreshold;
};

/// {"eyes": [{"x": …, "y": …, "confidence": …}, …], "threshold_used": 0.6} with each float in the
/// shortest form that reads back as the same 32-bit float. Never fails.
std::string eye_info_json(const EyeInfo& info);

/// Reads the form `eye_info_json` writes; nullopt for malformed text or missing keys.
std::optional<EyeInfo> eye_info_from_json(std::string_view text);

/// The verdict on one box.
struct FocusAdvancedResult {
    std::string label; ///< "sharp", "soft" or "blurry"
    std::optional<EyeInfo> eye_info;
    double eye_detection_ms = 0;
    double saliency_ms = 0;
    double mask_ms = 0;
    double features_ms = 0;
    double score_ms = 0;
    float p_net = 0;
    float p_flou = 0;
    float p_acceptable = 0;
};

/// Everything measured on one box before classification.
struct FocusMeasurement {
    FeatureMap features; ///< the nine named features
    std::optional<EyeInfo> eye_info;
    std::pair<uint32_t, uint32_t> patch_centre; ///< crop pixels
    bool centred_on_eye = false; ///< the patch sits on the best eye rather than the salient point
    uint32_t patch_radius = 0;
    double eye_detection_ms = 0, saliency_ms = 0, mask_ms = 0, features_ms = 0;
};

/// Normalised box: left x, top y, width w, height h.
struct Box {
    float x = 0, y = 0, w = 0, h = 0;
};

/// A luminance map reduced by `downscale_long_side`.
struct ReducedImage {
    size_t width = 0;
    size_t height = 0;
    std::vector<float> values;
};

/// Area-reduces the map so its long side is at most `target` (sizes truncated, at least 1);
/// a copy when it is already small enough. Never fails.
ReducedImage downscale_long_side(std::span<const float> map, size_t width, size_t height,
                                 float target);

/// 90th, 95th and 100th percentiles of the 32 x 32 local Laplacian variance of the map reduced
/// to a long side of 512, over the subject pixels of `mask` (same size as the map, 1 = subject)
/// when at least 50 remain at that size, else over all pixels. Never fails.
std::array<float, 3> lap_local_percentiles(std::span<const float> map, size_t width, size_t height,
                                           std::optional<std::span<const uint8_t>> mask = {});

/// The advanced focus engine: a subject masker and an optional eye detector. `score_detection`
/// may run on many threads at once.
class FocusAdvancedEngine {
public:
    /// Loads the masker and, given a path, the eye detector, each with max(1, count) sessions.
    /// Fails with "chargement du masque du sujet: …" or "chargement du détecteur d'œil: …".
    static Result<FocusAdvancedEngine> load(const std::filesystem::path& mask_model,
                                            const std::optional<std::filesystem::path>& eye_model,
                                            bool use_accelerator, size_t count);

    /// Verdict on the box; nullopt when the image is empty or short, the crop is under 48 pixels
    /// on a side, or the subject mask fails. A failed eye detection only drops the eye info.
    std::optional<FocusAdvancedResult> score_detection(std::span<const uint8_t> rgba,
                                                       uint32_t width, uint32_t height,
                                                       const Box& box, bool detect_eyes);

    /// The features behind `score_detection`, with the same nullopt cases.
    std::optional<FocusMeasurement> measure(std::span<const uint8_t> rgba, uint32_t width,
                                            uint32_t height, const Box& box, bool detect_eyes);

    /// Whether an eye model was loaded.
    bool has_eye_detector() const { return eyes_.has_value(); }

    /// The engine's subject masker, for mattes of other crops (`SubjectMasker::matte`); it
    /// serialises its own sessions, so callers share it with `score_detection`.
    subject_mask::SubjectMasker& masker() { return masker_; }

private:
    FocusAdvancedEngine(subject_mask::SubjectMasker masker,
                        std::optional<eye_detector::EyeDetector> eyes)
        : masker_(std::move(masker)), eyes_(std::move(eyes)) {}
    subject_mask::SubjectMasker masker_;
    std::optional<eye_detector::EyeDetector> eyes_;
};

} // namespace focus_advanced
