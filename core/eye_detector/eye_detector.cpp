// Eye detector: letterboxed input, run through the session pool, candidate selection.
#include "core/eye_detector/eye_detector.hpp"

#include "core/saliency/saliency.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>

namespace eye_detector {

namespace {

// Finds eye points in an RGB crop by fitting it into a fixed square, running the model on it and
// mapping the boxes back to crop pixels. EyeDetector::detect chains the steps: letterbox yields
// the tensor and its scale, the session pool returns boxes and scores, and select_eyes divides by
// that same scale. This works without an offset only because the crop sits in the top-left corner,
// so placement and back-mapping must change together. Errors from each step are handed to the
// caller unchanged.
constexpr float kMinScore = 0.05f;
constexpr size_t kMaxEyes = 5;
constexpr float kFill = 114.0f;

subject_mask::PoolSpec eye_spec(const std::filesystem::path &model, bool use_accelerator,
                                const std::string &label) {
    return subject_mask::PoolSpec{model,
                                  use_accelerator,
                                  label,
                                  "tenseur d'entrée du détecteur d'œil",
                                  "exécution du détecteur d'œil",
                                  "session œil empoisonnée"};
}

// Maps a float to an integer that sorts in the same order. Positive values keep their bits; for
// negative ones all bits but the sign are flipped, so -2 ranks below -1.
int32_t total_order_key(float v) {
    auto bits = std::bit_cast<int32_t>(v);
    bits ^= static_cast<int32_t>(static_cast<uint32_t>(bits >> 31) >> 1);
    return bits;
}

// Keeps at least one pixel: a 2000 x 1 crop has scale 0.32, and its height would otherwise round
// to 0.
uint32_t round_side(float v) {
    const float r = std::round(v);
    return r < 1.0f ? 1u : static_cast<uint32_t>(r);
}

} // namespace

Result<Letterbox> letterbox(std::span<const uint8_t> rgb, uint32_t width, uint32_t height) {
    if (width == 0 || height == 0 || rgb.size() != size_t(width) * height * 3)
        return fail(
            Errc::invalid_argument,
            fmt::format("tampon RGB de {} octets pour un crop {}x{}", rgb.size(), width, height));
    Letterbox out;
    // A 1280 x 960 crop gets scale 0.5 and covers 640 x 480, leaving rows 480 to 639 at the fill
    // value. Smaller crops are enlarged: 320 x 160 gets scale 2.
    out.scale = static_cast<float>(kInputSide) / static_cast<float>(std::max(width, height));
    out.resized_width = std::min(round_side(static_cast<float>(width) * out.scale), kInputSide);
    out.resized_height = std::min(round_side(static_cast<float>(height) * out.scale), kInputSide);
    const size_t plane_size = size_t(kInputSide) * kInputSide;
    out.tensor.assign(3 * plane_size, kFill);
    const size_t n = size_t(width) * height;
    std::vector<float> plane(n);
    for (size_t c = 0; c < 3; ++c) {
        for (size_t i = 0; i < n; ++i)
            plane[i] = rgb[i * 3 + c];
        const auto resized =
            saliency::resize_linear(plane, width, height, out.resized_width, out.resized_height);
        float *dst = out.tensor.data() + c * plane_size;
        // Copied row by row because resized rows are packed while each tensor row is always 640
        // wide.
        for (uint32_t y = 0; y < out.resized_height; ++y)
            std::copy_n(resized.data() + size_t(y) * out.resized_width, out.resized_width,
                        dst + size_t(y) * kInputSide);
    }
    return out;
}

Result<std::vector<RawEyeCandidate>> select_eyes(std::span<const float> boxes,
                                                 std::span<const float> scores, uint32_t width,
                                                 uint32_t height, float scale) {
    // Only missing boxes are an error; surplus box values are ignored.
    if (boxes.size() < 4 * scores.size())
        return fail(Errc::internal, fmt::format("boxes/scores shape mismatch: {} vs {}",
                                                boxes.size(), scores.size()));
    std::vector<RawEyeCandidate> candidates;
    // Both sides must be non-zero or the unsigned subtraction wraps; detect guarantees this
    // because letterbox rejects such crops first.
    const float max_x = static_cast<float>(width - 1), max_y = static_cast<float>(height - 1);
    for (size_t i = 0; i < scores.size(); ++i) {
        const float score = scores[i];
        // The finite test is needed because NaN compares false with the minimum and would slip
        // through.
        if (!std::isfinite(score) || score < kMinScore) continue;
        const float *b = boxes.data() + 4 * i;
        // Takes the box centre: edges 100 and 140 at scale 0.5 give 120 / 0.5 = 240. Centres in
        // the padding are clamped to the last crop pixel.
        const float x = std::clamp(((b[0] + b[2]) * 0.5f) / scale, 0.0f, max_x);
        const float y = std::clamp(((b[1] + b[3]) * 0.5f) / scale, 0.0f, max_y);
        candidates.push_back({x, y, score});
    }
    // The stable sort keeps the model's order among equal scores, so results are repeatable.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
        return total_order_key(a.score) > total_order_key(b.score);
    });
    const uint64_t diag2 = uint64_t(width) * width + uint64_t(height) * height;
    // A 300 x 400 crop has diagonal 500 and radius 25.
    const float radius = 0.05f * std::sqrt(static_cast<float>(diag2));
    const float radius2 = radius * radius;
    std::vector<RawEyeCandidate> accepted;
    for (const auto &c : candidates) {
        if (accepted.size() >= kMaxEyes) break;
        // Compares with accepted points only. With radius 25 and points at 0, 20 and 40 on a line,
        // best first, 20 is dropped but 40 stays.
        const bool near = std::any_of(accepted.begin(), accepted.end(), [&](const auto &a) {
            const float dx = c.x - a.x, dy = c.y - a.y;
            return dx * dx + dy * dy < radius2;
        });
        if (!near) accepted.push_back(c);
    }
    return accepted;
}

Result<std::shared_ptr<subject_mask::OrtSessionHandle>>
load_session(const std::filesystem::path &model, bool use_accelerator, const std::string &label) {
    return subject_mask::build_session(eye_spec(model, use_accelerator, label),
                                       subject_mask::analysis_threads());
}

Result<EyeDetector> EyeDetector::load(const std::filesystem::path &model, bool use_accelerator,
                                      size_t count) {
    auto pool =
        subject_mask::SessionPool::load(eye_spec(model, use_accelerator, "EYE_DETECTOR"), count);
    if (!pool) return std::unexpected(pool.error());
    return EyeDetector(*std::move(pool));
}

Result<std::vector<RawEyeCandidate>> EyeDetector::detect(std::span<const uint8_t> rgb,
                                                         uint32_t width, uint32_t height) {
    auto input = letterbox(rgb, width, height);
    if (!input) return std::unexpected(input.error());
    static const int64_t shape[] = {1, 3, kInputSide, kInputSide};
    // The order here fixes the indexes used below: boxes first, scores second.
    static const subject_mask::OutputRequest wanted[] = {{"boxes", 0, "boxes"},
                                                         {"scores", 0, "scores"}};
    auto outputs = sessions_.run("image", input->tensor, shape, wanted);
    if (!outputs) return std::unexpected(outputs.error());
    return select_eyes((*outputs)[0], (*outputs)[1], width, height, input->scale);
}

} // namespace eye_detector
