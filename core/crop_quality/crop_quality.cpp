// Crop size and brightness-independent Laplacian sharpness of one detection box.
#include "core/crop_quality/crop_quality.hpp"

#include <algorithm>
#include <cmath>

namespace crop_quality {

namespace {

constexpr uint32_t kGrid = 224;
constexpr uint32_t kMinLongSide = 96;
constexpr float kMinSharpness = 0.004f;

// Float to unsigned 32-bit, saturating: negatives and NaN give 0.
uint32_t sat(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 4294967295u;
    return static_cast<uint32_t>(v);
}

uint32_t sat_round(float v) {
    return sat(std::round(v));
}

struct Taps {
    size_t first = 0;
    std::vector<float> weights;
};

// Triangle-filter taps of every output index along one axis.
std::vector<Taps> triangle_taps(uint32_t in, uint32_t out) {
    const float ratio = static_cast<float>(in) / static_cast<float>(out);
    const float scale = std::max(ratio, 1.0f);
    const float support = scale; // the triangle reaches one source pixel, widened when shrinking
    std::vector<Taps> taps(out);
    for (uint32_t o = 0; o < out; ++o) {
        float centre = (static_cast<float>(o) + 0.5f) * ratio;
        const auto left = static_cast<int64_t>(
            std::clamp(std::floor(centre - support), 0.0f, static_cast<float>(in - 1)));
        const auto right = static_cast<int64_t>(std::clamp(
            std::ceil(centre + support), static_cast<float>(left + 1), static_cast<float>(in)));
        centre -= 0.5f;
        float sum = 0.0f;
        Taps &t = taps[o];
        t.first = static_cast<size_t>(left);
        for (int64_t i = left; i < right; ++i) {
            const float x = std::abs((static_cast<float>(i) - centre) / scale);
            const float w = x < 1.0f ? 1.0f - x : 0.0f;
            t.weights.push_back(w);
            sum += w;
        }
        if (sum > 0.0f)
            for (float &w : t.weights)
                w /= sum;
    }
    return taps;
}

} // namespace

std::vector<uint8_t> resize_triangle_rgba(std::span<const uint8_t> rgba, uint32_t width,
                                          uint32_t height, uint32_t out_width,
                                          uint32_t out_height) {
    // Vertical pass first into floats, then the horizontal pass rounds back to 8 bits.
    const auto vertical = triangle_taps(height, out_height);
    std::vector<float> mid(size_t(width) * out_height * 4);
    for (uint32_t y = 0; y < out_height; ++y) {
        const Taps &t = vertical[y];
        for (uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                float acc = 0.0f;
                for (size_t k = 0; k < t.weights.size(); ++k)
                    acc += t.weights[k] * rgba[((t.first + k) * width + x) * 4 + c];
                mid[(size_t(y) * width + x) * 4 + c] = acc;
            }
    }
    const auto horizontal = triangle_taps(width, out_width);
    std::vector<uint8_t> out(size_t(out_width) * out_height * 4);
    for (uint32_t y = 0; y < out_height; ++y)
        for (uint32_t x = 0; x < out_width; ++x) {
            const Taps &t = horizontal[x];
            for (int c = 0; c < 4; ++c) {
                float acc = 0.0f;
                for (size_t k = 0; k < t.weights.size(); ++k)
                    acc += t.weights[k] * mid[(size_t(y) * width + t.first + k) * 4 + c];
                out[(size_t(y) * out_width + x) * 4 + c] =
                    static_cast<uint8_t>(std::clamp(std::round(acc), 0.0f, 255.0f));
            }
        }
    return out;
}

CropQuality assess(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                   const BoxCorners &box) {
    const uint32_t x0 =
        std::min(width == 0 ? 0 : width - 1, sat_round(box.x1 * static_cast<float>(width)));
    const uint32_t y0 =
        std::min(height == 0 ? 0 : height - 1, sat_round(box.y1 * static_cast<float>(height)));
    const uint32_t xr =
        std::clamp(sat_round(static_cast<float>(width) * box.x2), x0 + 1, std::max(width, x0 + 1));
    const uint32_t yb = std::clamp(sat_round(static_cast<float>(height) * box.y2), y0 + 1,
                                   std::max(height, y0 + 1));
    const uint32_t bw = xr - x0, bh = yb - y0;

    CropQuality q;
    q.long_px = std::max(bw, bh);
    const bool measurable =
        rgba.size() >= size_t(width) * height * 4 && xr <= width && yb <= height;
    if (measurable) {
        std::vector<uint8_t> crop(size_t(bw) * bh * 4);
        for (uint32_t r = 0; r < bh; ++r) {
            const auto *src = rgba.data() + (size_t(y0 + r) * width + x0) * 4;
            std::copy(src, src + size_t(bw) * 4, crop.begin() + size_t(r) * bw * 4);
        }
        const auto small = resize_triangle_rgba(crop, bw, bh, kGrid, kGrid);
        std::vector<double> lum(size_t(kGrid) * kGrid);
        for (size_t i = 0; i < lum.size(); ++i)
            lum[i] = 0.299 * small[i * 4] + 0.587 * small[i * 4 + 1] + 0.114 * small[i * 4 + 2];
        double n = 0, sl = 0, sl2 = 0, sy = 0, sy2 = 0;
        for (uint32_t y = 1; y + 1 < kGrid; ++y)
            for (uint32_t x = 1; x + 1 < kGrid; ++x) {
                const double c = lum[y * kGrid + x];
                const double l = lum[(y - 1) * kGrid + x] + lum[y * kGrid + x - 1] +
                                 lum[y * kGrid + x + 1] + lum[(y + 1) * kGrid + x] - 4.0 * c;
                n += 1;
                sl += l;
                sl2 += l * l;
                sy += c;
                sy2 += c * c;
            }
        const double var_y = sy2 / n - (sy / n) * (sy / n);
        if (var_y > 1e-9) q.sharpness = static_cast<float>((sl2 / n - (sl / n) * (sl / n)) / var_y);
    }
    q.low_quality = q.sharpness < kMinSharpness || q.long_px < kMinLongSide;
    return q;
}

} // namespace crop_quality
