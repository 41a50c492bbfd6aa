// Subject heat map, binary mask and soft matte of a detection crop from a salient-object
// segmentation model run on a 320 x 320 grid.
#pragma once

#include "core/common/result.hpp"
#include "core/subject_mask/analysis_session.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace subject_mask {

/// Side of the model's square input and output grid.
inline constexpr size_t kGrid = 320;

/// Builds one "FOCUS_MASK" session for the model. Fails with "constructeur de session: …" or
/// "chargement du modèle FOCUS_MASK: {path}: …".
Result<std::shared_ptr<OrtSessionHandle>> load_session(const std::filesystem::path &model,
                                                       bool use_accelerator);

/// The planar [1, 3, 320, 320] input tensor of an RGB crop: each plane resized linearly and
/// normalised with the ImageNet means and deviations. Fails with the "tampon RGB" message when the
/// size is zero or the buffer is not exactly width * height * 3 bytes.
Result<std::vector<float>> model_input(std::span<const uint8_t> rgb, uint32_t width,
                                       uint32_t height);

/// The heat map of a crop from the model's raw output: min-max normalised, then resized to the
/// crop. Fails with "U2Net a rendu {n} valeurs, 102400 attendues" for an output of another size.
Result<std::vector<float>> heat_from_output(std::span<const float> output, uint32_t width,
                                            uint32_t height);

/// Matte byte of one heat value: smoothstep from 0.3 (0) to 0.7 (255); NaN gives 0.
uint8_t matte_level(float heat);

/// Segments crops with a round-robin pool of model sessions; safe to call from many threads.
class SubjectMasker {
public:
    /// Builds max(1, count) sessions; returns the first session's error (earlier ones released).
    static Result<SubjectMasker> load(const std::filesystem::path &model, bool use_accelerator,
                                      size_t count);

    /// Heat map in [0, 1], one value per crop pixel. Errors: the "tampon RGB" message, "tenseur
    /// d'entrée du masque: …", "session masque empoisonnée: …", "exécution U2Net: …",
    /// "sortie U2Net: …", "U2Net a rendu … valeurs, … attendues".
    Result<std::vector<float>> heat(std::span<const uint8_t> rgb, uint32_t width, uint32_t height);

    /// Binary mask: 1 where heat > 0.5, else 0. Fails as `heat` does.
    Result<std::vector<uint8_t>> mask(std::span<const uint8_t> rgb, uint32_t width,
                                      uint32_t height);

    /// Soft matte, `matte_level` of each heat value. Fails as `heat` does.
    Result<std::vector<uint8_t>> matte(std::span<const uint8_t> rgb, uint32_t width,
                                       uint32_t height);

    /// The session pool (its size, and `poison` for recovery checks).
    SessionPool &sessions() { return sessions_; }

private:
    explicit SubjectMasker(SessionPool sessions) : sessions_(std::move(sessions)) {}
    SessionPool sessions_;
};

} // namespace subject_mask
