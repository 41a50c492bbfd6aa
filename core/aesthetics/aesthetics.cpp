// Aesthetics score: geometry terms from the box, pixel terms from one pass over the crop.
#include "core/aesthetics/aesthetics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace aesthetics {

namespace {

uint32_t sat(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 4294967295u;
    return static_cast<uint32_t>(v);
}

float clamp01(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

} // namespace

std::string sharpness_label(float sharpness) {
    if (sharpness < 60.0f) return "blurry";
    if (sharpness < 200.0f) return "soft";
    return "sharp";
}

AestheticsScore score_detection(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                const Box &box, float confidence) {
    const float x = clamp01(box.x), y = clamp01(box.y), w = clamp01(box.w), h = clamp01(box.h);
    const float area = clamp01(w * h);
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    static const float points[5][2] = {{0.5f, 0.5f},
                                       {1.0f / 3, 1.0f / 3},
                                       {2.0f / 3, 1.0f / 3},
                                       {1.0f / 3, 2.0f / 3},
                                       {2.0f / 3, 2.0f / 3}};
    float d = INFINITY;
    for (const auto &p : points)
        d = std::min(d, std::hypot(cx - p[0], cy - p[1]));
    const float s1 = std::min(area / 0.12f, 1.0f);
    const float s2 = std::max(area - 0.65f, 0.0f) / 0.35f;
    const float size = s1 * (1.0f - 0.5f * std::min(s2, 1.0f));
    const float comp = 1.0f - std::min(d / 0.33f, 1.0f);
    const float conf = std::min(std::max(confidence, 0.0f), 1.0f);

    AestheticsScore out;
    if (width == 0 || height == 0 || rgba.size() < size_t(width) * height * 4) {
        out.label = "unknown";
        out.score =
            clamp01(0.22f * size + 0.13f * comp + 0.15f + 0.075f + 0.04f + 0.035f + 0.05f * conf);
        return out;
    }

    // Crop, falling back to the whole image when the box is thinner than 4 pixels.
    uint32_t x0 = sat(std::floor(x * static_cast<float>(width)));
    uint32_t x1 = std::min(sat(std::ceil((w + x) * static_cast<float>(width))), width);
    uint32_t y0 = sat(std::floor(y * static_cast<float>(height)));
    uint32_t y1 = std::min(sat(std::ceil((h + y) * static_cast<float>(height))), height);
    if (uint64_t(x1) < uint64_t(x0) + 4 || uint64_t(y1) < uint64_t(y0) + 4) {
        x0 = 0, y0 = 0, x1 = width, y1 = height;
    }
    const uint32_t cw = x1 - x0, ch = y1 - y0;
    const auto n = static_cast<double>(cw) * ch;

    std::vector<float> lum(size_t(cw) * ch);
    double sy = 0, sy2 = 0, srg = 0, srg2 = 0, syb = 0, syb2 = 0, clipped = 0;
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            const uint8_t *p = rgba.data() + (size_t(y0 + r) * width + x0 + c) * 4;
            const float red = p[0], green = p[1], blue = p[2];
            const float yv = 0.114f * blue + 0.587f * green + 0.299f * red;
            lum[size_t(r) * cw + c] = yv;
            if (yv > 250.0f || yv < 5.0f) clipped += 1;
            const float rg = red - green;
            const float yb = (red + green) / 2.0f - blue;
            sy += yv;
            sy2 += double(yv) * yv;
            srg += rg;
            srg2 += double(rg) * rg;
            syb += yb;
            syb2 += double(yb) * yb;
        }

    double sharp = 0.0;
    if (cw >= 3 && ch >= 3) {
        double sl = 0, sl2 = 0, m = 0;
        for (uint32_t r = 1; r + 1 < ch; ++r)
            for (uint32_t c = 1; c + 1 < cw; ++c) {
                const size_t i = size_t(r) * cw + c;
                const double l = 4.0 * lum[i] - lum[i - 1] - lum[i + 1] - lum[i - cw] - lum[i + cw];
                sl += l;
                sl2 += l * l;
                m += 1;
            }
        sharp = std::max(sl2 / m - (sl / m) * (sl / m), 0.0);
    }
    out.sharpness = static_cast<float>(sharp);
    out.label = sharpness_label(out.sharpness);
    const float sharp_term = out.sharpness / (300.0f + out.sharpness);

    const double mean = sy / n;
    const double e1 = std::min(std::abs(mean / 255.0 - 0.45) / 0.45, 1.0);
    const double e2 = std::min(std::max((clipped / n - 0.05) * 4.0, 0.0), 1.0);
    const double exposure = std::min(std::max(1.0 - e1 - 0.6 * e2, 0.0), 1.0);

    const double mrg = srg / n, myb = syb / n;
    const double vrg = std::max(srg2 / n - mrg * mrg, 0.0);
    const double vyb = std::max(syb2 / n - myb * myb, 0.0);
    const double colour =
        std::min((std::sqrt(vrg + vyb) + 0.3 * std::sqrt(mrg * mrg + myb * myb)) / 85.0, 1.0);
    const double contrast =
        std::min(std::max(std::sqrt(std::max(sy2 / n - mean * mean, 0.0)) / 64.0, 0.0), 1.0);

    out.score = clamp01(0.22f * size + 0.13f * comp + 0.30f * sharp_term +
                        0.15f * static_cast<float>(exposure) + 0.07f * static_cast<float>(colour) +
                        0.08f * static_cast<float>(contrast) + 0.05f * conf);
    return out;
}

} // namespace aesthetics
