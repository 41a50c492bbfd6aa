// Advanced focus verdict: crop, subject mask, saliency-weighted statistics, local percentiles,
// eye or salient patch, then the embedded classifier.
#include "core/focus_advanced/focus_advanced.hpp"

#include "core/saliency/saliency.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace focus_advanced {

namespace {

// Measures how sharp the subject inside a detection box is and turns the measurements into a class
// with probabilities. FocusAdvancedEngine::measure cuts the crop, gets a subject mask, then
// derives Laplacian features from a reduced image, from local windows and from one patch, and
// score_detection passes them to classify. The mask has to come first because the subject
// percentiles and the fallback patch centre depend on it, and eye detection has to precede the
// choice of patch. Eye results are also kept as whole-image fractions, which a pair of functions
// writes to and reads from JSON.
constexpr uint32_t kMinCropSide = 48;
constexpr size_t kMinSubjectPixels = 50;
constexpr size_t kLocalWindow = 32;
constexpr size_t kPatchSide = 64;
constexpr uint32_t kMinPatchSide = 8;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Converting an out-of-range float to an integer is undefined, so NaN and negatives become 0 and
// values from 2^32 up become the largest uint32_t.
uint32_t sat(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967296.0f) return 4294967295u;
    return static_cast<uint32_t>(v);
}

std::string float_text(float v) {
    return fmt::format("{}", v);
}

} // namespace

// Builds the text by hand, which fixes the key order and the blank after each colon and comma. No
// eyes gives an empty array, not a missing key.
std::string eye_info_json(const EyeInfo &info) {
    std::string out = "{\"eyes\": [";
    for (size_t i = 0; i < info.eyes.size(); ++i) {
        const auto &e = info.eyes[i];
        if (i) out += ", ";
        out += "{\"x\": " + float_text(e.x) + ", \"y\": " + float_text(e.y) +
               ", \"confidence\": " + float_text(e.confidence) + "}";
    }
    out += "], \"threshold_used\": " + float_text(info.threshold_used) + "}";
    return out;
}

std::optional<EyeInfo> eye_info_from_json(std::string_view text) {
    // Exceptions are turned off, so malformed text comes back as a discarded value and ends in
    // nullopt.
    const auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto eyes = doc.find("eyes");
    const auto threshold = doc.find("threshold_used");
    if (eyes == doc.end() || !eyes->is_array() || threshold == doc.end() || !threshold->is_number())
        return std::nullopt;
    EyeInfo info;
    info.threshold_used = threshold->get<float>();
    for (const auto &e : *eyes) {
        // One incomplete or non-numeric eye rejects the whole text; no partial list is returned.
        // Extra keys are ignored.
        if (!e.is_object() || !e.contains("x") || !e.contains("y") || !e.contains("confidence") ||
            !e["x"].is_number() || !e["y"].is_number() || !e["confidence"].is_number())
            return std::nullopt;
        info.eyes.push_back(
            {e["x"].get<float>(), e["y"].get<float>(), e["confidence"].get<float>()});
    }
    return info;
}

ReducedImage downscale_long_side(std::span<const float> map, size_t width, size_t height,
                                 float target) {
    const float f = target / static_cast<float>(std::max(width, height));
    // Never enlarges: a map already within the target is copied as it is. The negated test also
    // sends an empty map here, where the factor is infinite.
    if (!(f < 1.0f)) return {width, height, std::vector<float>(map.begin(), map.end())};
    // Rounds down but keeps at least one pixel. For target 256, a 2000 x 3 map has factor 0.128,
    // so its height of 0.384 becomes 1.
    const size_t w =
        std::max<size_t>(1, static_cast<size_t>(std::floor(static_cast<float>(width) * f)));
    const size_t h =
        std::max<size_t>(1, static_cast<size_t>(std::floor(static_cast<float>(height) * f)));
    return {w, h, saliency::resize_area(map, width, height, w, h)};
}

// Computes the Laplacian's variance around each pixel as the mean of squares minus the square of
// the mean, then returns the 90th and 95th percentiles and the maximum, in that order. A mask must
// have the same width and height as the map.
std::array<float, 3> lap_local_percentiles(std::span<const float> map, size_t width, size_t height,
                                           std::optional<std::span<const uint8_t>> mask) {
    const ReducedImage r = downscale_long_side(map, width, height, 512.0f);
    const auto lap = saliency::laplacian(r.values, r.width, r.height);
    std::vector<float> squared(lap.size());
    for (size_t i = 0; i < lap.size(); ++i)
        squared[i] = lap[i] * lap[i];
    const auto mean = saliency::box_filter(lap, r.width, r.height, kLocalWindow, true, false);
    const auto mean_sq =
        saliency::box_filter(squared, r.width, r.height, kLocalWindow, true, false);
    std::vector<float> variance(lap.size());
    // Rounding can push the difference slightly below zero where the area is flat, hence the
    // clamp.
    for (size_t i = 0; i < lap.size(); ++i)
        variance[i] = std::max(mean_sq[i] - mean[i] * mean[i], 0.0f);

    std::vector<float> kept;
    if (mask) {
        std::vector<float> ones(mask->size());
        for (size_t i = 0; i < ones.size(); ++i)
            ones[i] = (*mask)[i] == 1 ? 1.0f : 0.0f;
        // Nearest-neighbour keeps the mask strictly 0 or 1, so no blended edge pixel passes the
        // test below.
        const auto small = saliency::resize_nearest(ones, width, height, r.width, r.height);
        for (size_t i = 0; i < small.size(); ++i)
            if (small[i] > 0.0f) kept.push_back(variance[i]);
    }
    // With fewer than 50 subject pixels left after reduction, the whole map is used, and the
    // masked figures then equal the unmasked ones.
    const std::vector<float> &values = kept.size() >= kMinSubjectPixels ? kept : variance;
    static const double percents[] = {90, 95, 100};
    const auto p = saliency::percentiles_multi(values, percents);
    return {p[0], p[1], p[2]};
}

Result<FocusAdvancedEngine>
FocusAdvancedEngine::load(const std::filesystem::path &mask_model,
                          const std::optional<std::filesystem::path> &eye_model,
                          bool use_accelerator, size_t count) {
    // Both pools get the same size, at least one session each.
    const size_t sessions = std::max<size_t>(1, count);
    auto masker = subject_mask::SubjectMasker::load(mask_model, use_accelerator, sessions);
    if (!masker)
        return fail(masker.error().code,
                    "chargement du masque du sujet: " + masker.error().message);
    std::optional<eye_detector::EyeDetector> eyes;
    // Without an eye model the engine still works and places the patch by saliency, but a given
    // model that fails to load fails the whole engine.
    if (eye_model) {
        auto detector = eye_detector::EyeDetector::load(*eye_model, use_accelerator, sessions);
        if (!detector)
            return fail(detector.error().code,
                        "chargement du détecteur d'œil: " + detector.error().message);
        eyes = *std::move(detector);
    }
    return FocusAdvancedEngine(*std::move(masker), std::move(eyes));
}

std::optional<FocusMeasurement> FocusAdvancedEngine::measure(std::span<const uint8_t> rgba,
                                                             uint32_t width, uint32_t height,
                                                             const Box &box, bool detect_eyes) {
    // Each value is clamped on its own, so x + w can still exceed 1; the right and bottom edges
    // are therefore limited to the image below.
    const float x = std::clamp(box.x, 0.0f, 1.0f), y = std::clamp(box.y, 0.0f, 1.0f);
    const float w = std::clamp(box.w, 0.0f, 1.0f), h = std::clamp(box.h, 0.0f, 1.0f);
    if (width == 0 || height == 0 || rgba.size() < size_t(width) * height * 4) return std::nullopt;

    // Start edges round down and end edges round up, so partly covered pixels belong to the crop.
    // At width 1000, a span from 0.1004 to 0.3004 gives columns 100 up to, but not including, 301.
    const uint32_t x0 = sat(std::floor(x * static_cast<float>(width)));
    const uint32_t y0 = sat(std::floor(y * static_cast<float>(height)));
    const uint32_t x1 = std::min(sat(std::ceil((x + w) * static_cast<float>(width))), width);
    const uint32_t y1 = std::min(sat(std::ceil((y + h) * static_cast<float>(height))), height);
    if (x1 <= x0 || y1 <= y0) return std::nullopt;
    const uint32_t cw = x1 - x0, ch = y1 - y0;
    if (cw < kMinCropSide || ch < kMinCropSide) return std::nullopt;

    const size_t n = size_t(cw) * ch;
    std::vector<uint8_t> rgb(n * 3);
    std::vector<float> lum(n);
    for (uint32_t r = 0; r < ch; ++r)
        for (uint32_t c = 0; c < cw; ++c) {
            // Splits the crop into packed RGB for the models and a 0..255 luminance plane for the
            // statistics; alpha is dropped.
            const uint8_t *p = rgba.data() + (size_t(y0 + r) * width + x0 + c) * 4;
            const size_t i = size_t(r) * cw + c;
            rgb[i * 3] = p[0];
            rgb[i * 3 + 1] = p[1];
            rgb[i * 3 + 2] = p[2];
            lum[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
        }

    FocusMeasurement out;
    const uint64_t diag2 = uint64_t(cw) * cw + uint64_t(ch) * ch;
    // The patch radius is 5 % of the crop diagonal, held between 14 and 80. A 300 x 400 crop gives
    // 25, while a 48 x 48 crop gives 3 and is raised to 14.
    const float radius_f = std::round(0.05f * std::sqrt(static_cast<float>(diag2)));
    const uint32_t radius = std::clamp<uint32_t>(static_cast<uint32_t>(radius_f), 14, 80);
    out.patch_radius = radius;

    auto start = Clock::now();
    auto mask = masker_.mask(rgb, cw, ch);
    out.mask_ms = ms_since(start);
    // A failed mask ends the measurement, unlike failed eye detection, which only leaves the eye
    // information unset.
    if (!mask) return std::nullopt;
    const auto n_subject = static_cast<size_t>(std::count(mask->begin(), mask->end(), uint8_t{1}));

    // Saliency-weighted Laplacian and luminance statistics on a reduced image.
    start = Clock::now();
    const ReducedImage r256 = downscale_long_side(lum, cw, ch, 256.0f);
    const auto sal = saliency::saliency(r256.values, r256.width, r256.height);
    const auto lap = saliency::laplacian(r256.values, r256.width, r256.height);
    // The tiny start value keeps the divisions below defined when saliency is zero everywhere.
    double sum_s = 1e-9;
    for (float s : sal)
        sum_s += s;
    double mu_l = 0, mu_y = 0;
    const size_t len_l = std::min(sal.size(), lap.size());
    const size_t len_y = std::min(sal.size(), r256.values.size());
    for (size_t i = 0; i < len_l; ++i)
        mu_l += double(sal[i]) * lap[i];
    mu_l /= sum_s;
    for (size_t i = 0; i < len_y; ++i)
        mu_y += double(sal[i]) * r256.values[i];
    mu_y /= sum_s;
    // Second pass: the weighted variances need the finished means from above.
    double var_l = 0, var_y = 0;
    for (size_t i = 0; i < len_l; ++i)
        var_l += double(sal[i]) * (lap[i] - mu_l) * (lap[i] - mu_l);
    for (size_t i = 0; i < len_y; ++i)
        var_y += double(sal[i]) * (r256.values[i] - mu_y) * (r256.values[i] - mu_y);
    out.features["lap_salw"] = static_cast<float>(var_l / sum_s);
    // Dividing by the luminance variance offsets contrast: with equal weights, doubling the
    // contrast multiplies both variances by four and leaves the ratio nearly unchanged. The small
    // constant keeps a flat crop from dividing by zero.
    out.features["lap_salw_norm"] = static_cast<float>((var_l / sum_s) / (var_y / sum_s + 1e-6));
    out.saliency_ms = ms_since(start);

    start = Clock::now();
    const auto whole = lap_local_percentiles(lum, cw, ch);
    const auto subject = lap_local_percentiles(lum, cw, ch, std::span<const uint8_t>(*mask));
    out.features["lap_p90"] = whole[0];
    out.features["lap_p95"] = whole[1];
    out.features["lap_max"] = whole[2];
    out.features["lap_p90_m"] = subject[0];
    out.features["lap_max_m"] = subject[2];
    out.features_ms = ms_since(start);

    std::optional<std::pair<uint32_t, uint32_t>> eye_centre;
    if (detect_eyes && eyes_) {
        start = Clock::now();
        auto found = eyes_->detect(rgb, cw, ch);
        out.eye_detection_ms = ms_since(start);
        if (found) {
            EyeInfo info;
            // Converts crop pixels to fractions of the whole image: with x = 0.2, w = 0.5 and a
            // crop 400 wide, an eye at 100 becomes 0.2 + 0.5 * 0.25 = 0.325.
            for (const auto &e : *found)
                info.eyes.push_back({x + w * (e.x / static_cast<float>(cw)),
                                     y + h * (e.y / static_cast<float>(ch)), e.score});
            // Checking the first eye is enough because the list is sorted best first. Weaker eyes
            // are still reported but do not steer the patch.
            if (!found->empty() && found->front().score >= kEyeThreshold)
                eye_centre = std::pair{static_cast<uint32_t>(std::round(found->front().x)),
                                       static_cast<uint32_t>(std::round(found->front().y))};
            out.eye_info = std::move(info);
        }
    }

    if (eye_centre) {
        out.patch_centre = *eye_centre;
        out.centred_on_eye = true;
    } else {
        start = Clock::now();
        // Saliency is recomputed at full crop size because the patch centre is in crop pixels.
        // Zeroing everything outside the mask keeps the background from attracting the patch.
        auto full = saliency::saliency(lum, cw, ch);
        for (size_t i = 0; i < full.size(); ++i)
            if ((*mask)[i] != 1) full[i] = 0.0f;
        out.patch_centre = saliency::salient_center(full, cw, ch, radius);
        out.saliency_ms += ms_since(start);
    }

    start = Clock::now();
    const auto [cx, cy] = out.patch_centre;
    // Comparing before subtracting avoids unsigned wrap-around. A centre at 10 with radius 14
    // gives the range 0 to 24, so patches near a border are smaller.
    const uint32_t px0 = cx > radius ? cx - radius : 0;
    const uint32_t py0 = cy > radius ? cy - radius : 0;
    const uint32_t px1 = std::min<uint64_t>(uint64_t(cx) + radius, cw);
    const uint32_t py1 = std::min<uint64_t>(uint64_t(cy) + radius, ch);
    float patch_var;
    // A centre inside the crop leaves at least 14 pixels per side, given the minimum radius and
    // crop size. Only a centre outside it can lead here, and the whole crop is then measured
    // instead.
    if (px1 <= px0 || py1 <= py0 || px1 - px0 < kMinPatchSide || py1 - py0 < kMinPatchSide) {
        patch_var = saliency::mean_var(saliency::laplacian(lum, cw, ch)).second;
    } else {
        const uint32_t pw = px1 - px0, ph = py1 - py0;
        std::vector<float> patch(size_t(pw) * ph);
        for (uint32_t r = 0; r < ph; ++r)
            std::copy_n(lum.data() + size_t(py0 + r) * cw + px0, pw, patch.data() + size_t(r) * pw);
        // A fixed 64 x 64 size makes the variance comparable between patches of different radius;
        // clipped patches are stretched to fit.
        const auto resized = saliency::resize_cubic(patch, pw, ph, kPatchSide, kPatchSide);
        patch_var = saliency::mean_var(saliency::laplacian(resized, kPatchSide, kPatchSide)).second;
    }
    out.features["lap_patch_m"] = patch_var;
    out.features["subj_frac"] =
        static_cast<float>(n_subject) / static_cast<float>(uint64_t(cw) * ch);
    out.features_ms += ms_since(start);
    return out;
}

std::optional<FocusAdvancedResult>
FocusAdvancedEngine::score_detection(std::span<const uint8_t> rgba, uint32_t width, uint32_t height,
                                     const Box &box, bool detect_eyes) {
    const auto start = Clock::now();
    auto measured = measure(rgba, width, height, box, detect_eyes);
    if (!measured) return std::nullopt;
    // The class depends on the features alone; eyes influence it only through where the patch was
    // placed.
    const FocusClass verdict = classify(measured->features);
    FocusAdvancedResult out;
    out.label = verdict.label;
    out.eye_info = std::move(measured->eye_info);
    out.eye_detection_ms = measured->eye_detection_ms;
    out.saliency_ms = measured->saliency_ms;
    out.mask_ms = measured->mask_ms;
    out.features_ms = measured->features_ms;
    out.p_net = verdict.p_net;
    out.p_flou = verdict.p_flou;
    out.p_acceptable = verdict.p_acceptable;
    out.score_ms = ms_since(start);
    return out;
}

} // namespace focus_advanced
