// Aesthetics score: geometry terms from the box, pixel terms from one pass over the crop.
#include "core/aesthetics/aesthetics.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The whole-number colour sums of a crop: red - green and twice the yellow-blue opponent
// (r + g) / 2 - b, their squares, and the pixels whose luminance is clipped.
struct ColourSums {
    int64_t rg = 0, rg_sq = 0, yb2 = 0, yb2_sq = 0, clipped = 0;
};

inline float luminance(float red, float green, float blue) {
    return 0.114f * blue + 0.587f * green + 0.299f * red;
}

// One row of `count` RGBA pixels: each luminance into `lum`, the colour terms into `sums`.
void row_terms(const uint8_t* line, uint32_t count, float* lum, ColourSums& sums) {
    uint32_t c = 0;
#if defined(__SSE2__)
    // Four pixels at a time: the same float products and additions as one at a time, and
    // whole numbers summed in 32-bit lanes, handed on before a lane could overflow.
    const __m128i byte = _mm_set1_epi32(0xff), low16 = _mm_set1_epi32(0xffff);
    const __m128 kb = _mm_set1_ps(0.114f), kg = _mm_set1_ps(0.587f), kr = _mm_set1_ps(0.299f);
    const __m128 high = _mm_set1_ps(250.0f), low = _mm_set1_ps(5.0f);
    while (c + 4 <= count) {
        const uint32_t stop = std::min(count, c + 4096);
        __m128i rg = _mm_setzero_si128(), rg_sq = rg, yb2 = rg, yb2_sq = rg, clipped = rg;
        for (; c + 4 <= stop; c += 4) {
            const __m128i px =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + size_t(c) * 4));
            const __m128i r = _mm_and_si128(px, byte);
            const __m128i g = _mm_and_si128(_mm_srli_epi32(px, 8), byte);
            const __m128i b = _mm_and_si128(_mm_srli_epi32(px, 16), byte);
            const __m128 yv = _mm_add_ps(
                _mm_add_ps(_mm_mul_ps(kb, _mm_cvtepi32_ps(b)), _mm_mul_ps(kg, _mm_cvtepi32_ps(g))),
                _mm_mul_ps(kr, _mm_cvtepi32_ps(r)));
            _mm_storeu_ps(lum + c, yv);
            const __m128 out = _mm_or_ps(_mm_cmpgt_ps(yv, high), _mm_cmplt_ps(yv, low));
            clipped = _mm_sub_epi32(clipped, _mm_castps_si128(out)); // true is -1
            const __m128i d = _mm_sub_epi32(r, g);
            const __m128i e = _mm_sub_epi32(_mm_add_epi32(r, g), _mm_add_epi32(b, b));
            rg = _mm_add_epi32(rg, d);
            yb2 = _mm_add_epi32(yb2, e);
            // Each lane's value as a 16-bit number beside a zero: madd gives its square.
            const __m128i d16 = _mm_and_si128(d, low16), e16 = _mm_and_si128(e, low16);
            rg_sq = _mm_add_epi32(rg_sq, _mm_madd_epi16(d16, d16));
            yb2_sq = _mm_add_epi32(yb2_sq, _mm_madd_epi16(e16, e16));
        }
        const auto total = [](__m128i v) {
            alignas(16) int32_t lanes[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
            return int64_t(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
        };
        sums.rg += total(rg);
        sums.rg_sq += total(rg_sq);
        sums.yb2 += total(yb2);
        sums.yb2_sq += total(yb2_sq);
        sums.clipped += total(clipped);
    }
#endif
    for (; c < count; ++c) {
        const uint8_t* p = line + size_t(c) * 4;
        const float yv = luminance(p[0], p[1], p[2]);
        lum[c] = yv;
        sums.clipped += (yv > 250.0f || yv < 5.0f) ? 1 : 0;
        const int rg = int(p[0]) - int(p[1]);
        const int yb2 = int(p[0]) + int(p[1]) - 2 * int(p[2]);
        sums.rg += rg;
        sums.rg_sq += rg * rg;
        sums.yb2 += yb2;
        sums.yb2_sq += yb2 * yb2;
    }
}

} // namespace

std::string sharpness_label(float sharpness) {
    if (sharpness < 60.0f) return "blurry";
    if (sharpness < 200.0f) return "soft";
    return "sharp";
}

AestheticsScore score_detection(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                const Box& box, float confidence) {
    const float x = clamp01(box.x), y = clamp01(box.y), w = clamp01(box.w), h = clamp01(box.h);
    const float area = clamp01(w * h);
    const float cx = x + w / 2.0f, cy = y + h / 2.0f;
    static const float points[5][2] = {{0.5f, 0.5f},
                                       {1.0f / 3, 1.0f / 3},
                                       {2.0f / 3, 1.0f / 3},
                                       {1.0f / 3, 2.0f / 3},
                                       {2.0f / 3, 2.0f / 3}};
    float d = INFINITY;
    for (const auto& p : points)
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

    // One pass over the rows. The colour sums add whole numbers (and halves and quarters), so
    // they are kept in integers: exact, hence the doubles the running sums gave. The luminance
    // sums and the Laplacian's are not exact and are added in the same order as ever, the
    // Laplacian of a row as soon as the row below it is known. Three rows of luminance are kept.
    std::vector<float> rows(size_t(cw) * 3);
    const bool laplacian = cw >= 3 && ch >= 3;
    double sy = 0, sy2 = 0, sl = 0, sl2 = 0;
    ColourSums colour_sums;
    for (uint32_t r = 0; r < ch; ++r) {
        float* const lum = rows.data() + size_t(r % 3) * cw;
        row_terms(rgba.data() + (size_t(y0 + r) * width + x0) * 4, cw, lum, colour_sums);
        if (!laplacian || r < 2) {
            for (uint32_t c = 0; c < cw; ++c) {
                sy += lum[c];
                sy2 += double(lum[c]) * lum[c];
            }
            continue;
        }
        const float* const up = rows.data() + size_t((r - 2) % 3) * cw;
        const float* const mid = rows.data() + size_t((r - 1) % 3) * cw;
        sy += lum[0];
        sy2 += double(lum[0]) * lum[0];
        sy += lum[1];
        sy2 += double(lum[1]) * lum[1];
        for (uint32_t c = 2; c < cw; ++c) {
            sy += lum[c];
            sy2 += double(lum[c]) * lum[c];
            const uint32_t k = c - 1; // row r - 1, columns 1 to cw - 2 in turn
            const double l = 4.0 * mid[k] - mid[k - 1] - mid[k + 1] - up[k] - lum[k];
            sl += l;
            sl2 += l * l;
        }
    }
    const double srg = double(colour_sums.rg), srg2 = double(colour_sums.rg_sq);
    const double syb = double(colour_sums.yb2) / 2.0, syb2 = double(colour_sums.yb2_sq) / 4.0;
    const double clipped = double(colour_sums.clipped);

    double sharp = 0.0;
    if (laplacian) {
        const double m = double(cw - 2) * double(ch - 2);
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
