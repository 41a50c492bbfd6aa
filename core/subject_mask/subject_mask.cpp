// Subject mask: model input, run through the session pool, heat map, mask and matte.
#include "core/subject_mask/subject_mask.hpp"

#include "core/saliency/saliency.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace subject_mask {

namespace {

// Turns an RGB crop into a subject heat map and derives a 0/1 mask or a soft matte from it.
// SubjectMasker::heat is the path both derived forms share: model_input builds the planar tensor,
// the session pool runs it, and heat_from_output scales the raw grid and resizes it to the crop.
// mask and matte then convert that map value by value, and errors from any step go up unchanged.
constexpr size_t kOutputValues = kGrid * kGrid;

// Both load_session and SubjectMasker::load take their spec from here, so a lone session and a
// pool carry the same label and error texts.
PoolSpec mask_spec(const std::filesystem::path &model, bool use_accelerator) {
    return PoolSpec{model,
                    use_accelerator,
                    "FOCUS_MASK",
                    "tenseur d'entrée du masque",
                    "exécution U2Net",
                    "session masque empoisonnée"};
}

} // namespace

Result<std::shared_ptr<OrtSessionHandle>> load_session(const std::filesystem::path &model,
                                                       bool use_accelerator) {
    return build_session(mask_spec(model, use_accelerator), analysis_threads());
}

Result<std::vector<float>> model_input(std::span<const uint8_t> rgb, uint32_t width,
                                       uint32_t height) {
    // The product is taken in size_t because a 32-bit width * height * 3 could wrap. A 200 x 100
    // crop must bring exactly 60000 bytes.
    if (width == 0 || height == 0 || rgb.size() != size_t(width) * height * 3)
        return fail(
            Errc::invalid_argument,
            fmt::format("tampon RGB de {} octets pour un crop {}x{}", rgb.size(), width, height));
    static const float mean[3] = {0.485f, 0.456f, 0.406f};
    static const float stdev[3] = {0.229f, 0.224f, 0.225f};
    const size_t n = size_t(width) * height;
    std::vector<float> tensor(3 * kOutputValues);
    std::vector<float> plane(n);
    for (size_t c = 0; c < 3; ++c) {
        // Pulls one channel out of the interleaved bytes: green (c = 1) of pixel 2 is rgb[7]. The
        // plane buffer is reused for the next channel.
        for (size_t i = 0; i < n; ++i)
            plane[i] = rgb[i * 3 + c];
        const auto resized = saliency::resize_linear(plane, width, height, kGrid, kGrid);
        float *out = tensor.data() + c * kOutputValues;
        // Resizing ran on the 0..255 values, so the scaling comes here: a red value of 255 becomes
        // (1 - 0.485) / 0.229, about 2.25.
        for (size_t i = 0; i < kOutputValues; ++i)
            out[i] = (resized[i] / 255.0f - mean[c]) / stdev[c];
    }
    return tensor;
}

Result<std::vector<float>> heat_from_output(std::span<const float> output, uint32_t width,
                                            uint32_t height) {
    if (output.size() != kOutputValues)
        return fail(Errc::internal, fmt::format("U2Net a rendu {} valeurs, {} attendues",
                                                output.size(), kOutputValues));
    float lo = std::numeric_limits<float>::infinity();
    float hi = -std::numeric_limits<float>::infinity();
    for (float v : output) {
        // NaN values do not count towards the range, but they stay NaN in the normalised grid.
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The floor prevents a division by zero on a flat output: if every value is 0.4, the range is
    // 1e-8 and the grid becomes all 0.
    const float range = std::max(hi - lo, 1e-8f);
    std::vector<float> normalised(output.size());
    for (size_t i = 0; i < output.size(); ++i)
        normalised[i] = (output[i] - lo) / range;
    return saliency::resize_linear(normalised, kGrid, kGrid, width, height);
}

uint8_t matte_level(float heat) {
    // NaN would pass through the clamps, and converting it to an integer is undefined, so it is
    // answered first.
    if (std::isnan(heat)) return 0;
    const float t = std::clamp((heat - 0.3f) / 0.4f, 0.0f, 1.0f);
    // A heat of 0.4 gives t = 0.25, then 2.5 * 0.0625 * 255 = 39.8, which rounds to 40.
    const float level = (3.0f - 2.0f * t) * (t * t) * 255.0f;
    return static_cast<uint8_t>(std::clamp(std::round(level), 0.0f, 255.0f));
}

Result<SubjectMasker> SubjectMasker::load(const std::filesystem::path &model, bool use_accelerator,
                                          size_t count) {
    auto pool = SessionPool::load(mask_spec(model, use_accelerator), count);
    if (!pool) return std::unexpected(pool.error());
    return SubjectMasker(*std::move(pool));
}

Result<std::vector<float>> SubjectMasker::heat(std::span<const uint8_t> rgb, uint32_t width,
                                               uint32_t height) {
    auto input = model_input(rgb, width, height);
    if (!input) return std::unexpected(input.error());
    static const int64_t shape[] = {1, 3, int64_t(kGrid), int64_t(kGrid)};
    static const OutputRequest first[] = {{"", 0, "sortie U2Net"}};
    auto outputs = sessions_.run("input.1", *input, shape, first);
    if (!outputs) return std::unexpected(outputs.error());
    return heat_from_output((*outputs)[0], width, height);
}

Result<std::vector<uint8_t>> SubjectMasker::mask(std::span<const uint8_t> rgb, uint32_t width,
                                                 uint32_t height) {
    auto h = heat(rgb, width, height);
    if (!h) return std::unexpected(h.error());
    std::vector<uint8_t> out(h->size());
    // The comparison is strict, so exactly 0.5 gives 0, and so does NaN.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (*h)[i] > 0.5f ? 1 : 0;
    return out;
}

Result<std::vector<uint8_t>> SubjectMasker::matte(std::span<const uint8_t> rgb, uint32_t width,
                                                  uint32_t height) {
    auto h = heat(rgb, width, height);
    if (!h) return std::unexpected(h.error());
    std::vector<uint8_t> out(h->size());
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = matte_level((*h)[i]);
    return out;
}

} // namespace subject_mask
