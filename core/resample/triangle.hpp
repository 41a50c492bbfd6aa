// Separable triangle (linear) resampling of 8-bit RGBA images, the filter whose support widens
// with the shrink factor; used wherever a model input must match a reference resize.
#pragma once

#include "core/common/pixel_bytes.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace resample {

/// `rgba` (width x height) resampled to `out_width` x `out_height`: vertical pass first into
/// floats, then the horizontal pass rounds back to 8 bits. The source must not be empty.
common::PixelBytes triangle_rgba(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                 uint32_t out_width, uint32_t out_height);

/// `triangle_rgba` of the `width` x `height` region at (`x0`, `y0`) of an image `image_width`
/// pixels wide, read in place: the bytes of the same resampling of a copy of the region. The
/// region must lie inside the image.
common::PixelBytes triangle_rgba_region(std::span<const uint8_t> rgba, uint32_t image_width,
                                        uint32_t x0, uint32_t y0, uint32_t width, uint32_t height,
                                        uint32_t out_width, uint32_t out_height);

/// The same resampling with alpha dropped from the result: packed RGB, byte for byte the R, G
/// and B of `triangle_rgba` (for encoders that take RGB).
std::vector<uint8_t> triangle_rgba_to_rgb(std::span<const uint8_t> rgba, uint32_t width,
                                          uint32_t height, uint32_t out_width,
                                          uint32_t out_height);

/// `triangle_rgba_to_rgb` with its rows made in `pieces` bands at once, each on a thread of its
/// own (the calling thread makes one): the same bytes, sooner on a machine with cores to spare.
/// Bands that find no thread are made on the calling thread.
std::vector<uint8_t> triangle_rgba_to_rgb_in_pieces(std::span<const uint8_t> rgba, uint32_t width,
                                                    uint32_t height, uint32_t out_width,
                                                    uint32_t out_height, unsigned pieces);

} // namespace resample
