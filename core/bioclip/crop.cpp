// Crop preprocessing and the encoder run of the species engine.
#include "core/bioclip/crop.hpp"

#include "core/pil_resize/pil_resize.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace bioclip {

namespace {

// Rounds half away from zero in single precision and saturates to 32 unsigned bits.
std::uint32_t to_pixel(float fraction, std::uint32_t size) {
    // The coordinate is a fraction of the side: 0.5 of 1001 pixels is 500.5 and gives 501. NaN,
    // negative and too large values are sorted out before the cast, because converting a float
    // outside the target's range is undefined behaviour.
    const float v = std::round(fraction * float(size));
    if (std::isnan(v) || v <= 0.0f) return 0;
    if (v >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

// right = max(min(right, size), left + 1) limited to size again, left = min(left, size).
void clamp_axis(std::uint32_t &low, std::uint32_t &high, std::uint32_t size) {
    // Widens an inverted or zero-width range to one pixel where there is room: low 100, high 40,
    // size 640 becomes 100 to 101. With low at 640 the final limit wins, and the range 640 to 640
    // is empty.
    low = std::min(low, size);
    high = std::min(high, size);
    // Computed in 64 bits because `low` can be the largest 32-bit value, where adding 1 would wrap
    // to 0.
    const std::uint64_t at_least = std::uint64_t(low) + 1;
    high = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(high, at_least), size));
}

// Unwinding through a run leaves the session marked so that later encodes refuse it.
struct PoisonGuard {
    bool &flag;
    // The count at construction is the baseline, so a guard created while another exception is
    // already unwinding does not set the flag by itself. An ordinary return, including one with an
    // error result, leaves the flag unchanged.
    int exceptions = std::uncaught_exceptions();
    explicit PoisonGuard(bool &f) : flag(f) {}
    ~PoisonGuard() {
        if (std::uncaught_exceptions() > exceptions) flag = true;
    }
};

} // namespace

PixelBox pixel_box(std::uint32_t width, std::uint32_t height, const inference::Detection &box) {
    PixelBox p{to_pixel(box.x1, width), to_pixel(box.y1, height), to_pixel(box.x2, width),
               to_pixel(box.y2, height)};
    clamp_axis(p.left, p.right, width);
    clamp_axis(p.top, p.bottom, height);
    return p;
}

Result<std::vector<float>> preprocess_crop(std::span<const std::uint8_t> pixels,
                                           std::uint32_t width, std::uint32_t height,
                                           const inference::Detection &detection) {
    // The buffer is read as tightly packed rows of four bytes per pixel. This check keeps the copy
    // loop within bounds; a longer buffer is accepted and its tail ignored.
    if (pixels.size() < std::size_t(width) * height * 4)
        return fail(Errc::invalid_argument,
                    "pixel buffer holds " + std::to_string(pixels.size()) + " bytes, " +
                        std::to_string(std::size_t(width) * height * 4) + " expected");
    const PixelBox box = pixel_box(width, height, detection);
    const std::uint32_t cw = box.right - box.left;
    const std::uint32_t ch = box.bottom - box.top;
    // `pixel_box` can still give an empty box at the right or bottom edge, and the resize needs at
    // least one pixel.
    if (cw == 0 || ch == 0) return fail(Errc::invalid_argument, "empty crop");

    std::vector<std::uint8_t> rgb(std::size_t(cw) * ch * 3);
    for (std::uint32_t y = 0; y < ch; ++y) {
        // The offset is counted in whole photo rows: for width 100, left 10, top 2 and y = 1 it is
        // (3 * 100 + 10) * 4 = 1240 bytes. The fourth byte of a pixel is dropped in the copy.
        const std::uint8_t *src = pixels.data() + (std::size_t(box.top + y) * width + box.left) * 4;
        std::uint8_t *dst = rgb.data() + std::size_t(y) * cw * 3;
        for (std::uint32_t x = 0; x < cw; ++x) {
            dst[x * 3] = src[x * 4];
            dst[x * 3 + 1] = src[x * 4 + 1];
            dst[x * 3 + 2] = src[x * 4 + 2];
        }
    }
    // Both sides are scaled to 224 independently, so a box that is not square is stretched and its
    // aspect ratio is lost.
    auto resized = pil_resize::resize_rgb_bicubic(rgb, cw, ch, kEncoderSide, kEncoderSide);
    if (!resized) return std::unexpected(resized.error());

    // Turns interleaved RGB into three consecutive planes of 50,176 values. The green byte of
    // pixel 1, at `resized[4]`, lands at `input[50177]`.
    constexpr std::size_t plane = std::size_t(kEncoderSide) * kEncoderSide;
    std::vector<float> input(kEncoderInputValues);
    for (std::size_t p = 0; p < plane; ++p) {
        input[p] = float((*resized)[p * 3]) / 255.0f;
        input[plane + p] = float((*resized)[p * 3 + 1]) / 255.0f;
        input[2 * plane + p] = float((*resized)[p * 3 + 2]) / 255.0f;
    }
    return input;
}

Result<std::vector<float>> preprocess_crop_for_debug(std::span<const std::uint8_t> pixels,
                                                     std::uint32_t width, std::uint32_t height,
                                                     const inference::Detection &detection) {
    return preprocess_crop(pixels, width, height, detection);
}

void l2_normalise(std::vector<float> &values) {
    float sum = 0.0f;
    for (float v : values)
        sum += v * v;
    // Written as a negated comparison so that a NaN sum returns here as well. An all-zero vector
    // would otherwise be divided by zero. As an ordinary case, (3, 4) has norm 5 and becomes (0.6,
    // 0.8).
    if (!(sum > 0.0f)) return;
    const float norm = std::sqrt(sum);
    for (float &v : values)
        v /= norm;
}

Result<std::vector<float>> encode_pixels(const ModelSession &session, std::vector<float> input) {
    if (input.size() != kEncoderInputValues)
        return fail(Errc::invalid_argument,
                    "create BioCLIP tensor: " + std::to_string(input.size()) +
                        " values for a tensor of shape [1, 3, 224, 224]");
    ModelSession::Shared &shared = session.shared();
    std::vector<float> embedding;
    {
        // The mutex covers the flag check, the run and the flag update, so runs on one shared
        // session happen one at a time. `guard` is declared after `lock` and is therefore
        // destroyed first, which means the flag is set while the mutex is still held.
        std::lock_guard lock(shared.mutex);
        if (shared.poisoned) return fail(Errc::internal, "encoder lock poisoned");
        PoisonGuard guard(shared.poisoned);
        const inference::FloatInput tensor{"pixel_values", input, {1, 3, 224, 224}};
        auto outputs = shared.session.run(tensor, {{"embOutput", "extract embOutput"}});
        if (!outputs) {
            const std::string &m = outputs.error().message;
            // The prefix of the message tells which stage failed, so these literals must match the
            // texts of the session code and the "extract embOutput" context passed to `run` above.
            // A change on one side only would file the error under the general run failure.
            if (m.starts_with("create input tensor: "))
                return fail(outputs.error().code, "create BioCLIP tensor: " + m);
            if (m.starts_with("extract embOutput")) return std::unexpected(outputs.error());
            return fail(outputs.error().code, "BioCLIP encoder run: " + m);
        }
        embedding = std::move(outputs->front().values);
    }
    // Needs no shared state, so it runs after the lock is released.
    l2_normalise(embedding);
    return embedding;
}

Result<std::vector<float>> encode_crop_sync(const ModelSession &session,
                                            std::span<const std::uint8_t> pixels,
                                            std::uint32_t width, std::uint32_t height,
                                            const inference::Detection &detection) {
    auto input = preprocess_crop(pixels, width, height, detection);
    if (!input) return std::unexpected(input.error());
    return encode_pixels(session, std::move(*input));
}

} // namespace bioclip
