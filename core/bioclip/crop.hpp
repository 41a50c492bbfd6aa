// A detection's box cut out of a decoded photo, squeezed to the encoder's 224 x 224 input, and
// the encoder run that turns it into a unit-length embedding.
#pragma once

#include "core/bioclip/model_session.hpp"
#include "core/common/result.hpp"
#include "core/inference/detector.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace bioclip {

inline constexpr std::uint32_t kEncoderSide = 224;
inline constexpr std::size_t kEncoderInputValues = 3 * kEncoderSide * kEncoderSide; // 150,528

/// The box in whole pixels after rounding and clamping (right/bottom exclusive).
struct PixelBox {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t right = 0;
    std::uint32_t bottom = 0;
    bool operator==(const PixelBox &) const = default;
};

/// The detection's box in pixels of a width x height photo. Never fails; the box is empty only
/// when its left edge is at the width or its top edge at the height.
PixelBox pixel_box(std::uint32_t width, std::uint32_t height, const inference::Detection &box);

/// The encoder input of the box: 3 planes of 224 x 224 values byte / 255. Fails when the pixel
/// buffer is shorter than width x height x 4, or with "recadrage vide" when the box holds no
/// pixel (an empty crop must not be ranked like a photo).
Result<std::vector<float>> preprocess_crop(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height,
                                           const inference::Detection &detection);

/// The same, under a name for debugging tools.
Result<std::vector<float>> preprocess_crop_for_debug(std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height,
                                                     const inference::Detection &detection);

/// Runs the encoder on an input of 150,528 values and returns the L2-normalised "embOutput"
/// (unchanged when its squared sum is not positive). Fails with "create BioCLIP tensor: ...",
/// "encoder lock poisoned", "BioCLIP encoder run: ..." or "extract embOutput: ...".
Result<std::vector<float>> encode_pixels(const ModelSession &session, std::vector<float> input);

/// `preprocess_crop` then `encode_pixels`; returns their errors unchanged.
Result<std::vector<float>> encode_crop_sync(const ModelSession &session,
                                            std::span<const std::uint8_t> pixels,
                                            std::uint32_t width, std::uint32_t height,
                                            const inference::Detection &detection);

/// Scales the values to unit length in place (left as they are when the squared sum is not
/// positive).
void l2_normalise(std::vector<float> &values);

} // namespace bioclip
