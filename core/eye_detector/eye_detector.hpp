// Eye points of an animal in a detection crop, from an eye-detection model run on a 640 x 640
// letterboxed image: at most five well-separated candidates, best first.
#pragma once

#include "core/common/result.hpp"
#include "core/subject_mask/analysis_session.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace eye_detector {

/// Side of the model's square input.
inline constexpr uint32_t kInputSide = 640;

/// One eye point in crop pixels with the model's score.
struct RawEyeCandidate {
    float x = 0;
    float y = 0;
    float score = 0;
};

/// The model input of a crop: planar [1, 3, 640, 640], 0..255 values, the crop resized so its
/// long side is 640 and laid in the top-left corner, the rest filled with 114.
struct Letterbox {
    std::vector<float> tensor;
    float scale = 1.0f;          ///< 640 / max(width, height)
    uint32_t resized_width = 0;  ///< columns covered by the crop
    uint32_t resized_height = 0; ///< rows covered by the crop
};

/// Builds the letterboxed input. Fails with "tampon RGB de {n} octets pour un crop {w}x{h}" when
/// a side is 0 or the buffer is not exactly width * height * 3 bytes.
Result<Letterbox> letterbox(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);

/// Turns the model's boxes (left, top, right, bottom in letterbox pixels) and scores into at
/// most five eye points in crop pixels: scores below 0.05 (or not finite) dropped, best first,
/// each at least 5 % of the crop diagonal from a better one. Fails with
/// "boxes/scores shape mismatch: {boxes values} vs {scores values}" when boxes are short.
Result<std::vector<RawEyeCandidate>> select_eyes(std::span<const float> boxes,
                                                 std::span<const float> scores, uint32_t width,
                                                 uint32_t height, float scale);

/// Builds one session for the model under `label`. Fails with "constructeur de session: …" or
/// "chargement du modèle {label}: {path}: …".
Result<std::shared_ptr<subject_mask::OrtSessionHandle>>
load_session(const std::filesystem::path &model, bool use_accelerator, const std::string &label);

/// Finds eyes with a round-robin pool of "EYE_DETECTOR" sessions; safe from many threads.
class EyeDetector {
public:
    /// Builds max(1, count) sessions; returns the first session's error (earlier ones released).
    static Result<EyeDetector> load(const std::filesystem::path &model, bool use_accelerator,
                                    size_t count);

    /// At most five eyes, best first, in crop pixels; an empty list when none scores 0.05.
    /// Errors: the "tampon RGB" message, "tenseur d'entrée du détecteur d'œil: …",
    /// "session œil empoisonnée: …", "exécution du détecteur d'œil: …", "boxes: …",
    /// "scores: …", the shape mismatch of `select_eyes`.
    Result<std::vector<RawEyeCandidate>> detect(std::span<const uint8_t> rgb, uint32_t width,
                                                uint32_t height);

    /// The session pool (its size, and `poison` for recovery checks).
    subject_mask::SessionPool &sessions() { return sessions_; }

private:
    explicit EyeDetector(subject_mask::SessionPool sessions) : sessions_(std::move(sessions)) {}
    subject_mask::SessionPool sessions_;
};

} // namespace eye_detector
