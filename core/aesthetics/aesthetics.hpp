// Model-free photographic score of a detection: subject size and placement, sharpness,
// exposure, colourfulness, contrast and detector confidence.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace aesthetics {

/// Score of one detection.
struct AestheticsScore {
    std::string label;      ///< "sharp", "soft", "blurry", or "unknown" for an unreadable image
    float score = 0.0f;     ///< in [0, 1]
    float sharpness = 0.0f; ///< Laplacian variance of the crop; 0 when there is nothing to measure
};

/// Normalised box: left x, top y, width w, height h.
struct Box {
    float x = 0, y = 0, w = 0, h = 0;
};

/// Sharpness label of a Laplacian variance: "blurry" below 60, "soft" below 200, else "sharp".
std::string sharpness_label(float sharpness);

/// Scores the box on an RGBA buffer of `width` x `height` with detector confidence `confidence`.
/// Never fails: an empty image or a buffer shorter than width * height * 4 bytes gives "unknown",
/// sharpness 0 and a score that counts each pixel term at half its weight.
AestheticsScore score_detection(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                const Box &box, float confidence);

} // namespace aesthetics
