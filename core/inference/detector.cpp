// Detector loading, one run (preprocess, session, decode), the counters and the summary line.
#include "core/inference/detector.hpp"

#include "core/crypto/model_pack.hpp"
#include "core/detr_debug/detr_debug.hpp"
#include "core/inference/session.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>

namespace inference {

// Loads a detection model into a shared session and turns RGBA images into ranked boxes. A run
// resizes and normalises the pixels into a planar tensor, runs the session, then decodes boxes and
// logits through score floors, a per-class power, overlap suppression, removal of thin border
// strips and a cap. run_once is the common path; run_rtdetr_sync adds the process-wide counters
// behind the status figures and the batch summary, while the probe leaves them alone. The session
// lock admits one inference at a time; preprocessing happens outside it on pooled tensors.
class DetectorSession {
public:
    explicit DetectorSession(Session session) : session(std::move(session)) {}
    Session session;
    std::mutex lock;
    // Input tensors kept from run to run, one per caller running at once: a fresh 4 MB tensor
    // cost a page fault per 4 KB, as much as preparing it.
    std::mutex spare_lock;
    std::vector<std::vector<float>> spare_inputs;
};

namespace {

// The position of an entry in kClasses is both the class's column in the logits and its reported
// index, so reordering the table relabels detections. `exponent` is the power the raw score is
// raised to.
struct ClassInfo {
    std::string_view name;
    float exponent;
};
constexpr ClassInfo kClasses[kDetectorClasses] = {
    {"amphibian", 0.8443f}, {"bird", 0.6083f},           {"insect", 0.8213f},
    {"mammal", 0.7164f},    {"marine animals", 0.6603f}, {"reptiles", 0.6425f},
};
// blend_down applies these per channel and denormalize_input_tensor undoes them, so both must use
// the same figures.
constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
// This floor applies to the raw sigmoid, the next one to the confidence after the power. Exponents
// below 1 raise scores: 0.01 becomes about 0.061 for a bird (0.6083) and passes 0.05, but about
// 0.020 for an amphibian (0.8443) and is dropped.
constexpr float kScoreFloor = 0.01f;
constexpr float kConfidenceFloor = 0.05f;
constexpr float kNmsIou = 0.6f;
constexpr float kContainTolerance = 0.000001f;
constexpr std::size_t kMaxDetections = 20;

// The mutex guards every other member. The segment_ figures are cleared by
// take_detector_segment_summary; the others last as long as the process, with recent_raw cut to
// kRecentWindow entries.
struct Counters {
    std::mutex mutex;
    std::deque<float> recent_raw;
    std::uint64_t images_seen = 0;
    std::uint64_t images_no_detection = 0;
    std::uint64_t segment_images = 0;
    std::uint64_t segment_no_detection = 0;
    float segment_best_raw = 0;
};

Counters& counters() {
    static Counters c;
    return c;
}

std::string elapsed_text(std::chrono::steady_clock::duration d) {
    return fmt::format("{:.4f}ms", std::chrono::duration<double, std::milli>(d).count());
}

bool force_commit_fail() {
    const char* v = std::getenv("WRENLO_FORCE_DML_COMMIT_FAIL");
    return v && *v && std::string_view(v) != "0";
}

float sigmoid(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

// The max with 0 keeps disjoint boxes from intersecting in the product of two negative sides. A
// union of 0 gives 0 instead of a division by zero.
float iou(const Detection& a, const Detection& b) {
    const float ix = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
    const float iy = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
    const float inter = ix * iy;
    const float uni = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    return uni > 0 ? inter / uni : 0.0f;
}

bool inside(const Detection& inner, const Detection& outer) {
    return inner.x1 >= outer.x1 - kContainTolerance && inner.y1 >= outer.y1 - kContainTolerance &&
           inner.x2 <= outer.x2 + kContainTolerance && inner.y2 <= outer.y2 + kContainTolerance;
}

void sort_by_confidence(std::vector<Detection>& detections) {
    std::stable_sort(
        detections.begin(), detections.end(),
        [](const Detection& a, const Detection& b) { return a.confidence > b.confidence; });
}

// The resize plan for one axis: each output position blends pixel i0 with pixel i1, and `weight`
// is the share of i1.
struct Axis {
    std::vector<std::uint32_t> i0, i1;
    std::vector<float> weight;
};

Axis axis_table(std::uint32_t source) {
    Axis t;
    t.i0.resize(kInputSide);
    t.i1.resize(kInputSide);
    t.weight.resize(kInputSide);
    const float scale = float(source) / float(kInputSide);
    for (int o = 0; o < kInputSide; ++o) {
        // Pixel centres are aligned, not corners. With a source twice the input side, scale is 2
        // and position 0 lands at 0.5: pixels 0 and 1, half each. With a source of half the side,
        // scale is 0.5, position 0 lands at -0.25 and the clamped pixel 0 is taken alone.
        const float src = (float(o) + 0.5f) * scale - 0.5f;
        const float f = std::floor(src);
        std::uint32_t i0 = f >= 0 ? std::uint32_t(f) : 0;
        // Both indices stay inside the source even where the weight is 0, because blend_across
        // reads both pixels regardless.
        i0 = std::min(i0, source - 1);
        t.i0[o] = i0;
        t.i1[o] = std::min(i0 + 1, source - 1);
        t.weight[o] = (f < 0 || i0 >= source - 1) ? 0.0f : src - f;
    }
    return t;
}

#if defined(__x86_64__) && defined(__GNUC__)
// AVX2 forms of the two blends picked at run time. Without FMA (not part of the AVX2 target)
// nothing is contracted, so every form gives the same bits.
#define WRENLO_WIDE_FORMS [[gnu::target_clones("avx2", "default")]]
#else
#define WRENLO_WIDE_FORMS
#endif

constexpr std::size_t kAcrossValues = 3 * kInputSide;
constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// One source row blended across to the output's columns, as three planes of kInputSide values.
// The columns' two pixels are gathered as words first, so that the blend is a plain loop the
// compiler vectorises (the scalar arithmetic, bit for bit).
WRENLO_WIDE_FORMS void blend_across(const std::uint8_t* row, const Axis& cols,
                                    float* __restrict planes) {
    std::int32_t left[kInputSide], right[kInputSide];
    for (int x = 0; x < kInputSide; ++x) {
        std::memcpy(&left[x], row + std::size_t(cols.i0[x]) * 4, 4);
        std::memcpy(&right[x], row + std::size_t(cols.i1[x]) * 4, 4);
    }
    const float* __restrict wx = cols.weight.data();
    for (int c = 0; c < 3; ++c) {
        // Selects the byte of channel `c` within the word: R is first in memory, hence the low
        // byte on little-endian machines and the high byte on big-endian ones. Alpha is loaded
        // with the word but never used.
        const int shift = std::endian::native == std::endian::little ? 8 * c : 24 - 8 * c;
        float* __restrict plane = planes + c * kInputSide;
        for (int x = 0; x < kInputSide; ++x) {
            const float a = float((left[x] >> shift) & 0xff);
            const float b = float((right[x] >> shift) & 0xff);
            plane[x] = (b - a) * wx[x] + a;
        }
    }
}

// One output row of channel `c` from the rows above and below blended across: the blend down,
// then the channel's normalisation. Plain loops over restrict-qualified rows, so that the compiler
// vectorises them without changing a bit of the scalar arithmetic.
WRENLO_WIDE_FORMS void blend_down(const float* __restrict top, const float* __restrict bottom,
                                  float wy, int c, float* __restrict out) {
    const float mean = kMean[c], deviation = kStd[c];
    for (int x = 0; x < kInputSide; ++x) {
        // The blended values are still on the 0 to 255 scale, while mean and deviation are on 0 to
        // 1, so the division comes first. A red of 255 becomes (1 - 0.485) / 0.229, about 2.249.
        const float value = ((bottom[x] - top[x]) * wy + top[x]) / 255.0f;
        out[x] = (value - mean) / deviation;
    }
}

Result<Detector> commit_file(const std::filesystem::path& path, bool use_accelerator,
                             std::string_view label) {
    auto builder = build_session(use_accelerator, label);
    if (!builder) return std::unexpected(builder.error());
    auto session = std::move(*builder).commit_from_file(path);
    if (!session)
        return fail(session.error().code, "load detector model: " + session.error().message);
    return std::make_shared<DetectorSession>(std::move(*session));
}

// An input tensor of the detector's spares for one run, given back when the run ends.
class SpareInput {
public:
    explicit SpareInput(DetectorSession& owner) : owner_(owner) {
        std::lock_guard held(owner_.spare_lock);
        // With no spare left `values` stays empty and preprocess_pixels_into sizes it. The pool
        // thus grows to the highest number of runs seen at once and is not trimmed.
        if (owner_.spare_inputs.empty()) return;
        values = std::move(owner_.spare_inputs.back());
        owner_.spare_inputs.pop_back();
    }
    SpareInput(const SpareInput&) = delete;
    SpareInput& operator=(const SpareInput&) = delete;
    // Early error returns pass through here too, so a failed run still gives its tensor back. The
    // owner is held by reference and must outlive this object.
    ~SpareInput() {
        std::lock_guard held(owner_.spare_lock);
        owner_.spare_inputs.push_back(std::move(values));
    }
    std::vector<float> values;

private:
    DetectorSession& owner_;
};

Result<ProbeDetections> run_once(const Detector& detector, std::span<const std::uint8_t> rgba,
                                 std::uint32_t width, std::uint32_t height) {
    // Taken and filled before the session lock, so callers can preprocess in parallel and queue
    // only for the inference.
    SpareInput spare(*detector);
    if (auto prepared = preprocess_pixels_into(rgba, width, height, spare.values); !prepared)
        return std::unexpected(prepared.error());
    const std::vector<float>& input = spare.values;
    const auto dump_name = detr_debug::dump_input(rgba, width, height, input);

    ProbeDetections result;
    {
        std::lock_guard lock(detector->lock);
        auto outputs =
            detector->session.run(FloatInput{"input", input, {1, 3, kInputSide, kInputSide}},
                                  {{"dets", "extract boxes"}, {"labels", "extract class logits"}});
        if (!outputs) return std::unexpected(outputs.error());
        auto decoded = decode_detections((*outputs)[0].values, (*outputs)[1].values);
        if (!decoded) return std::unexpected(decoded.error());
        result.detections = std::move(*decoded);
        // Taken from the logits and not from the decoded boxes, so there is a score to report even
        // when nothing passes the filters.
        result.best_raw = best_raw_score((*outputs)[1].values);
    }
    if (dump_name) detr_debug::log_detections(*dump_name, result.detections);
    return result;
}

} // namespace

double json_float(float value) {
    if (!std::isfinite(value)) return double(value);
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double out = value;
    std::from_chars(buffer, end, out);
    return out;
}

std::string_view class_name(unsigned class_index) {
    return class_index < kDetectorClasses ? kClasses[class_index].name : std::string_view();
}

nlohmann::ordered_json to_json(const Detection& d) {
    return {{"classIndex", d.class_index},
            {"className", d.class_name},
            {"confidence", json_float(d.confidence)},
            {"x1", json_float(d.x1)},
            {"y1", json_float(d.y1)},
            {"x2", json_float(d.x2)},
            {"y2", json_float(d.y2)}};
}

Result<Detection> detection_from_json(const nlohmann::json& json) {
    const auto bad = [](std::string what) {
        return fail(Errc::parse, what + ", expected struct Detection");
    };
    if (!json.is_object()) return bad("invalid type");
    Detection d;
    // Presence is settled for all keys first, because operator[] on a const json object requires
    // the key to exist.
    for (const char* key : {"classIndex", "className", "confidence", "x1", "y1", "x2", "y2"})
        if (!json.contains(key)) return bad(fmt::format("missing field `{}`", key));
    if (!json["classIndex"].is_number_unsigned()) return bad("invalid type for `classIndex`");
    if (!json["className"].is_string()) return bad("invalid type for `className`");
    d.class_index = json["classIndex"].get<unsigned>();
    d.class_name = json["className"].get<std::string>();
    float* fields[] = {&d.confidence, &d.x1, &d.y1, &d.x2, &d.y2};
    const char* names[] = {"confidence", "x1", "y1", "x2", "y2"};
    for (int i = 0; i < 5; ++i) {
        if (!json[names[i]].is_number()) return bad(fmt::format("invalid type for `{}`", names[i]));
        *fields[i] = json[names[i]].get<float>();
    }
    return d;
}

Result<Detector> load_rtdetr_from_file(const std::filesystem::path& path, bool use_accelerator) {
    return load_rtdetr_from_file_labeled(path, use_accelerator, "RTDETR");
}

Result<Detector> load_rtdetr_from_file_labeled(const std::filesystem::path& path,
                                               bool use_accelerator, std::string_view label) {
    // Only accelerated loads are made to fail, so a CPU load still goes through with the variable
    // set.
    if (use_accelerator && force_commit_fail())
        return fail(Errc::unavailable, "load detector from bytes: simulated accelerated commit "
                                       "failure (WRENLO_FORCE_DML_COMMIT_FAIL)");
    // A model pack is decrypted into memory and committed from there, while other files are handed
    // to the session by path. Without a key the load ends with Errc::unavailable.
    if (crypto::is_model_pack(path)) {
        const auto key = crypto::model_key();
        if (!key) return fail(Errc::unavailable, "no model key for model pack " + path.string());
        auto plain = crypto::load_encrypted_model(path, *key);
        if (!plain) return std::unexpected(plain.error());
        return load_rtdetr_from_bytes_labeled(std::move(*plain), use_accelerator, label);
    }
    return commit_file(path, use_accelerator, label);
}

Result<Detector> load_rtdetr_from_bytes(std::vector<std::uint8_t> bytes, bool use_accelerator) {
    return load_rtdetr_from_bytes_labeled(std::move(bytes), use_accelerator, "RTDETR");
}

Result<Detector> load_rtdetr_from_bytes_labeled(std::vector<std::uint8_t> bytes,
                                                bool use_accelerator, std::string_view label) {
    fmt::print(stderr, "[diag] load_rtdetr_from_bytes: {} bytes, building session …\n",
               bytes.size());
    const auto start = std::chrono::steady_clock::now();
    auto builder = build_session(use_accelerator, label);
    if (!builder) return std::unexpected(builder.error());
    fmt::print(
        stderr,
        "[diag] load_rtdetr_from_bytes: session builder ready in {}, committing from memory …\n",
        elapsed_text(std::chrono::steady_clock::now() - start));
    const auto commit_start = std::chrono::steady_clock::now();
    auto session = std::move(*builder).commit_from_memory(bytes);
    // Swapping with an empty vector gives the memory back at once, where clear() would keep the
    // capacity. It comes before the error check, so a failed commit releases the model's bytes
    // too.
    std::vector<std::uint8_t>().swap(bytes);
    if (!session)
        return fail(session.error().code, "load detector from bytes: " + session.error().message);
    fmt::print(stderr, "[diag] load_rtdetr_from_bytes: commit_from_memory done in {}\n",
               elapsed_text(std::chrono::steady_clock::now() - commit_start));
    return std::make_shared<DetectorSession>(std::move(*session));
}

Result<std::vector<float>> preprocess_pixels(std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height) {
    std::vector<float> out;
    if (auto prepared = preprocess_pixels_into(rgba, width, height, out); !prepared)
        return std::unexpected(prepared.error());
    return out;
}

Result<void> preprocess_pixels_into(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                    std::uint32_t height, std::vector<float>& out) {
    // Must precede axis_table, whose `source - 1` would wrap for a size of 0.
    if (width == 0 || height == 0)
        return fail(Errc::invalid_argument, "cannot resize a zero-sized image");
    if (rgba.size() < std::size_t(width) * height * 4)
        return fail(Errc::invalid_argument,
                    fmt::format("RGBA buffer holds {} bytes, {}x{} needs {}", rgba.size(), width,
                                height, std::size_t(width) * height * 4));
    const Axis cols = axis_table(width);
    const Axis rows = axis_table(height);
    out.resize(kInputValues);
    const std::size_t plane = std::size_t(kInputSide) * kInputSide;
    const std::size_t stride = std::size_t(width) * 4;
    // Two source rows blended across, kept while the next output rows read them again.
    std::vector<float> across(2 * kAcrossValues);
    std::uint32_t held[2] = {kNoRow, kNoRow};
    // Returns the slot holding the given source row, blending the row in first if neither slot has
    // it. `keep` names a slot that must not be overwritten, or is -1 when both may be.
    const auto row_across = [&](std::uint32_t source, int keep) {
        for (int k = 0; k < 2; ++k)
            if (held[k] == source) return k;
        // Output rows read source rows in ascending order: the lower held row is done with.
        const int lower = held[1] == kNoRow || (held[0] != kNoRow && held[0] > held[1]) ? 1 : 0;
        const int k = keep >= 0 ? 1 - keep : lower;
        blend_across(rgba.data() + source * stride, cols, across.data() + k * kAcrossValues);
        held[k] = source;
        return k;
    };
    for (int y = 0; y < kInputSide; ++y) {
        // For source rows 0 and 1, row 0 goes to slot 1 and row 1 to slot 0. If the next output
        // row needs 1 and 2, it finds row 1 in slot 0 and puts row 2 over row 0. Passing `top` as
        // `keep` stops the second row from evicting the first before the two are blended.
        const int top = row_across(rows.i0[y], -1);
        const int bottom = row_across(rows.i1[y], top);
        // The output is planar, all of R, then G, then B. At the last source row both indices are
        // equal, so `top` and `bottom` are the same slot.
        for (int c = 0; c < 3; ++c)
            blend_down(across.data() + top * kAcrossValues + c * kInputSide,
                       across.data() + bottom * kAcrossValues + c * kInputSide, rows.weight[y], c,
                       out.data() + c * plane + std::size_t(y) * kInputSide);
    }
    return {};
}

// Looks at the first kDetectorClasses logits of each query, before the per-class power and the box
// filters. NaN scores are skipped, and empty input gives 0.
float best_raw_score(std::span<const float> logits) {
    float best = 0;
    const std::size_t queries = logits.size() / kLogitsPerQuery;
    for (std::size_t q = 0; q < queries; ++q)
        for (unsigned c = 0; c < kDetectorClasses; ++c) {
            const float s = sigmoid(logits[q * kLogitsPerQuery + c]);
            if (std::isfinite(s) && s > best) best = s;
        }
    return best;
}

// Greedy suppression from the most confident box down. The class is not compared, so one box
// scored under two classes leaves only the more confident entry.
std::vector<Detection> apply_nms(std::vector<Detection> detections) {
    sort_by_confidence(detections);
    std::vector<bool> suppressed(detections.size(), false);
    std::vector<Detection> kept;
    for (std::size_t i = 0; i < detections.size(); ++i) {
        if (suppressed[i]) continue;
        kept.push_back(detections[i]);
        for (std::size_t j = i + 1; j < detections.size(); ++j) {
            if (suppressed[j]) continue;
            const Detection& a = detections[i];
            const Detection& b = detections[j];
            // Containment is tested separately because IoU misses it: a box a fifth as wide and
            // high as the one around it has an IoU of 0.04, far below 0.6. It works both ways, so
            // a confident small box also removes a larger, weaker one around it.
            if (iou(a, b) > kNmsIou || inside(b, a) || inside(a, b)) suppressed[j] = true;
        }
    }
    return kept;
}

Result<std::vector<Detection>> decode_detections(std::span<const float> boxes,
                                                 std::span<const float> logits) {
    const std::size_t g = logits.size();
    if (g == 0 || g % kLogitsPerQuery != 0)
        return fail(Errc::parse,
                    fmt::format("class-logit tensor has {} values, not a multiple of {} "
                                "— outputs swapped or the model contract changed",
                                g, kLogitsPerQuery));
    const std::size_t q = g / kLogitsPerQuery;
    if (boxes.size() != 4 * q)
        return fail(Errc::parse, fmt::format("box tensor has {} values, expected {} for {} queries "
                                             "— outputs swapped or the model contract changed",
                                             boxes.size(), 4 * q, q));
    struct Candidate {
        std::size_t query;
        float score;
        unsigned cls;
    };
    std::vector<Candidate> candidates;
    for (std::size_t i = 0; i < q; ++i)
        for (unsigned c = 0; c < kDetectorClasses; ++c) {
            const float score = sigmoid(logits[i * kLogitsPerQuery + c]);
            if (score < kScoreFloor) continue;
            candidates.push_back({i, score, c});
        }
    // Caps the list at the number of queries, though one query may still hold several classes: of
    // 340 candidates from 300 queries, the 40 lowest go. The ranking uses raw scores; the
    // per-class power applied later can change the order.
    if (candidates.size() > q) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
        candidates.resize(q);
    }
    std::vector<Detection> detections;
    for (const Candidate& cand : candidates) {
        const float confidence =
            std::clamp(std::pow(cand.score, kClasses[cand.cls].exponent), 0.0f, 1.0f);
        if (confidence < kConfidenceFloor) continue;
        const float cx = boxes[cand.query * 4], cy = boxes[cand.query * 4 + 1];
        const float w = boxes[cand.query * 4 + 2], h = boxes[cand.query * 4 + 3];
        // From centre and size to corners, cut to the image: centre 0.05 with width 0.2 spans
        // -0.05 to 0.15 and is stored as 0 to 0.15.
        const float x1 = std::clamp(cx - w * 0.5f, 0.0f, 1.0f);
        const float y1 = std::clamp(cy - h * 0.5f, 0.0f, 1.0f);
        const float x2 = std::clamp(cx + w * 0.5f, 0.0f, 1.0f);
        const float y2 = std::clamp(cy + h * 0.5f, 0.0f, 1.0f);
        // Drops boxes left without area, such as those wholly outside the image. The negated form
        // also drops NaN edges, for which the comparison is false.
        if (!(x2 > x1) || !(y2 > y1)) continue;
        detections.push_back(
            Detection{cand.cls, std::string(kClasses[cand.cls].name), confidence, x1, y1, x2, y2});
    }
    detections = apply_nms(std::move(detections));
    // Removes strips thinner than a tenth of the image at its border: 0 to 0.08 goes, 0.4 to 0.48
    // stays. As this follows the suppression, a strip may already have removed other boxes.
    std::erase_if(detections, [](const Detection& d) {
        const bool thin_x = d.x2 - d.x1 < 0.1f && (d.x1 <= 0.01f || d.x2 >= 0.99f);
        const bool thin_y = d.y2 - d.y1 < 0.1f && (d.y1 <= 0.01f || d.y2 >= 0.99f);
        return thin_x || thin_y;
    });
    // apply_nms returns boxes by falling confidence and erase_if keeps that order, so the cut
    // leaves the most confident ones.
    if (detections.size() > kMaxDetections) detections.resize(kMaxDetections);
    return detections;
}

std::optional<std::vector<std::uint8_t>> denormalize_input_tensor(std::span<const float> tensor) {
    if (tensor.size() < kInputValues) return std::nullopt;
    const std::size_t plane = std::size_t(kInputSide) * kInputSide;
    std::vector<std::uint8_t> rgb(kInputValues);
    for (std::size_t p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c) {
            // The inverse of blend_down, written as interleaved RGB. The clamp comes before the
            // cast because converting an out-of-range float to an integer is undefined.
            const float v = std::round((tensor[c * plane + p] * kStd[c] + kMean[c]) * 255.0f);
            rgb[p * 3 + c] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
    return rgb;
}

Result<std::vector<Detection>> run_rtdetr_sync(const Detector& detector,
                                               std::span<const std::uint8_t> rgba,
                                               std::uint32_t width, std::uint32_t height) {
    auto run = run_once(detector, rgba, width, height);
    // A failed run leaves here and changes no counter.
    if (!run) return std::unexpected(run.error());
    // An empty list also counts as no detection. Boxes below the threshold affect only this count
    // and are still returned to the caller.
    const bool none =
        std::none_of(run->detections.begin(), run->detections.end(),
                     [](const Detection& d) { return d.confidence >= kNoAnimalThreshold; });
    auto& c = counters();
    std::lock_guard lock(c.mutex);
    ++c.images_seen;
    ++c.segment_images;
    if (none) {
        ++c.images_no_detection;
        ++c.segment_no_detection;
    }
    c.segment_best_raw = std::max(c.segment_best_raw, run->best_raw);
    c.recent_raw.push_back(run->best_raw);
    while (c.recent_raw.size() > kRecentWindow)
        c.recent_raw.pop_front();
    return std::move(run->detections);
}

Result<ProbeDetections> run_rtdetr_probe(const Detector& detector,
                                         std::span<const std::uint8_t> rgba, std::uint32_t width,
                                         std::uint32_t height) {
    return run_once(detector, rgba, width, height);
}

bool session_busy(const Detector& detector) {
    // Never waits, and the answer may be out of date as soon as it is returned. The thread that
    // holds the lock must not ask, since try_lock by the owner of a std::mutex is undefined.
    if (!detector->lock.try_lock()) return true;
    detector->lock.unlock();
    return false;
}

nlohmann::ordered_json to_json(const DetectorRuntimeStats& stats) {
    return {{"imagesSeen", stats.images_seen},
            {"imagesNoDetection", stats.images_no_detection},
            {"maxRawScoreRecent", stats.max_raw_score_recent ? nlohmann::ordered_json(json_float(
                                                                   *stats.max_raw_score_recent))
                                                             : nlohmann::ordered_json(nullptr)},
            {"recentWindow", stats.recent_window}};
}

DetectorRuntimeStats detector_runtime_stats() {
    auto& c = counters();
    std::lock_guard lock(c.mutex);
    DetectorRuntimeStats stats;
    stats.images_seen = c.images_seen;
    stats.images_no_detection = c.images_no_detection;
    if (!c.recent_raw.empty())
        stats.max_raw_score_recent = *std::max_element(c.recent_raw.begin(), c.recent_raw.end());
    return stats;
}

std::optional<std::string> take_detector_segment_summary() {
    auto& c = counters();
    std::lock_guard lock(c.mutex);
    if (c.segment_images == 0) return std::nullopt;
    const double percent = double(c.segment_no_detection) * 100.0 / double(c.segment_images);
    std::string line = fmt::format(
        "[detector] batch summary: {} photo(s), {} without an animal ≥ {}          ({:.0f} %), "
        "best raw score {:.3f}, on {}",
        c.segment_images, c.segment_no_detection, kNoAnimalThreshold, percent, c.segment_best_raw,
        accelerator("RTDETR").value_or("?"));
    // Only the segment figures restart; the lifetime counts and recent scores behind
    // detector_runtime_stats stay. Reading and clearing share one lock, so a run that finishes
    // meanwhile is counted in the next summary.
    c.segment_images = 0;
    c.segment_no_detection = 0;
    c.segment_best_raw = 0;
    return line;
}

} // namespace inference
