// The detector's accelerator self-check: probe thread, comparison rules and the verdict file.
#include "core/ep_probe/ep_probe.hpp"

#include "core/ep_probe/reference_photo.hpp"
#include "core/resample/triangle.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace ep_probe {

namespace {

using inference::Detection;

// Runs a detector on an embedded reference photo, compares its output with a CPU run of the same
// model, and turns the difference into a verdict: allowed, banned or inconclusive.
// run_detector_probe starts a detached thread around probe_body and waits for it with a time
// limit. probe_body skips the CPU run when a saved record for the same context already settles the
// matter; otherwise it builds a new record. Records travel to disk and back as JSON, and
// detector_load_on_cpu reads a ban from a loaded one. encoder_outputs_agree gives the same kind of
// verdict on embeddings.
constexpr float kCpuFloor = 0.3f;
// Least overlap at which two boxes count as the same animal.
constexpr float kIouBound = 0.5f;
// Largest confidence difference tolerated on the same animal; a gap of exactly this size still
// passes.
constexpr float kGapBound = 0.25f;
// Lead the CPU's top class needs over the accelerator's class before a different top class counts
// as wrong values.
constexpr float kClassMargin = 0.1f;
constexpr float kCosineBound = 0.995f;

std::string describe(const Detection* d) {
    return d ? fmt::format("{} {:.3f}", d->class_name, d->confidence) : "nothing";
}

// Covers the box as well as the confidence. top() looks at the confidence alone, so it can return
// a detection with a NaN corner; the comparison runs this test separately for that reason.
bool finite(const Detection& d) {
    return std::isfinite(d.confidence) && std::isfinite(d.x1) && std::isfinite(d.y1) &&
           std::isfinite(d.x2) && std::isfinite(d.y2);
}

// The most confident detection with a finite confidence; the last of equals.
const Detection* top(const std::vector<Detection>& detections) {
    // The result points into the caller's vector and is valid only while that vector is unchanged.
    const Detection* best = nullptr;
    for (const auto& d : detections)
        if (std::isfinite(d.confidence) && (!best || d.confidence >= best->confidence)) best = &d;
    return best;
}

// Intersection over union. Boxes (0,0,10,10) and (5,0,15,10) share 50 of a union of 100 + 100 - 50
// = 150, which gives 0.33.
float iou(const Detection& a, const Detection& b) {
    // The clamp to zero matters for boxes apart on both axes: two negative extents would otherwise
    // multiply into a positive area.
    const float ix = std::max(0.0f, std::min(a.x2, b.x2) - std::max(a.x1, b.x1));
    const float iy = std::max(0.0f, std::min(a.y2, b.y2) - std::max(a.y1, b.y1));
    const float inter = ix * iy;
    const float uni = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    // Boxes without area give a union of zero, and the test avoids dividing by it.
    return uni > 0 ? inter / uni : 0.0f;
}

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    // Unset, empty and "0" mean off; any other text means on, even "false".
    return v && *v && std::string_view(v) != "0";
}

std::uint64_t unix_now() {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // A clock set before 1970 gives 0 instead of wrapping to a huge unsigned number.
    return secs > 0 ? std::uint64_t(secs) : 0;
}

nlohmann::ordered_json top_json(const std::optional<TopDetection>& t) {
    if (!t) return nullptr;
    return {{"class", t->class_name},
            {"confidence", inference::json_float(t->confidence)},
            {"bbox",
             {inference::json_float(t->bbox[0]), inference::json_float(t->bbox[1]),
              inference::json_float(t->bbox[2]), inference::json_float(t->bbox[3])}}};
}

// null is a valid value meaning that nothing was detected, so it gives an empty optional and not
// an error. Any other value must have the full shape.
Result<std::optional<TopDetection>> top_from_json(const nlohmann::json& json) {
    if (json.is_null()) return std::nullopt;
    const auto bad = fail(Errc::parse, "invalid type, expected struct TopDetection");
    if (!json.is_object() || !json.contains("class") || !json.contains("confidence") ||
        !json.contains("bbox"))
        return bad;
    const auto& bbox = json["bbox"];
    if (!json["class"].is_string() || !json["confidence"].is_number() || !bbox.is_array() ||
        bbox.size() != 4)
        return bad;
    TopDetection t;
    t.class_name = json["class"].get<std::string>();
    t.confidence = json["confidence"].get<float>();
    for (std::size_t i = 0; i < 4; ++i) {
        if (!bbox[i].is_number()) return bad;
        t.bbox[i] = bbox[i].get<float>();
    }
    return t;
}

DetectorEpRecord new_record(const EpVerdict& verdict, const EpContext& context,
                            std::optional<TopDetection> dml_top,
                            std::optional<TopDetection> cpu_top) {
    DetectorEpRecord r;
    r.version = 1;
    // Only a ban moves the detector to the CPU. An inconclusive verdict is recorded as "dml", and
    // its reason text is what tells it from a real agreement.
    r.ep = verdict.kind == EpVerdict::Kind::Banned ? "cpu" : "dml";
    switch (verdict.kind) {
    case EpVerdict::Kind::Allowed:
        r.reason = "agrees with the CPU";
        break;
    case EpVerdict::Kind::Banned:
        r.reason = "wrong_values: " + verdict.text;
        break;
    case EpVerdict::Kind::Inconclusive:
        r.reason = "inconclusive: " + verdict.text;
        break;
    }
    r.adapter = context.adapter;
    r.directml_tag = context.directml_tag;
    r.model_id = context.model_id;
    r.measured_at = unix_now();
    r.dml_top = std::move(dml_top);
    r.cpu_top = std::move(cpu_top);
    return r;
}

// The accelerated run comes first, since its detections help decide whether the CPU run is needed
// at all. An error at any step ends the probe without a verdict or a record.
Result<DetectorProbeRun> probe_body(const inference::Detector& detector,
                                    const std::filesystem::path& model_path,
                                    const std::optional<DetectorEpRecord>& saved,
                                    const EpContext& context) {
    auto image = reference_rgba();
    if (!image) return std::unexpected(image.error());
    auto accelerated =
        inference::run_rtdetr_probe(detector, image->pixels, image->width, image->height);
    if (!accelerated) return std::unexpected(accelerated.error());
    // Lets the ban be exercised on any machine: as if the accelerator had found nothing.
    if (env_flag("WRENLO_FORCE_DML_WRONG_DETECTIONS")) accelerated->detections.clear();
    DetectorProbeRun run;
    run.dml_top = top_detection(accelerated->detections);
    if (needs_cpu_comparison(saved, context, accelerated->detections)) {
        // Loading the model a second time is the costly part, so it happens only inside this
        // branch.
        auto cpu = inference::load_rtdetr_from_file_labeled(model_path, false, "RTDETR_PROBE_CPU");
        if (!cpu) return std::unexpected(cpu.error());
        auto cpu_run =
            inference::run_rtdetr_probe(*cpu, image->pixels, image->width, image->height);
        if (!cpu_run) return std::unexpected(cpu_run.error());
        run.cpu_top = top_detection(cpu_run->detections);
        run.verdict = detector_outputs_agree(cpu_run->detections, accelerated->detections);
        run.record = new_record(run.verdict, context, run.dml_top, run.cpu_top);
        // The loaded CPU detector is handed over with the result instead of being dropped here.
        run.cpu_detector = std::move(*cpu);
    } else {
        // No comparison took place: the verdict is allowed and run.record is not filled in. The
        // CPU's earlier top detection is carried over from the saved record.
        run.verdict = EpVerdict::allowed();
        if (saved && saved->cpu_top) run.cpu_top = saved->cpu_top;
    }
    return run;
}

// One-shot channel from the probe thread to the waiting caller.
struct Channel {
    // Guards value and closed. closed with an empty value means that the thread ended through an
    // exception, which the waiting side must tell apart from a result.
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Result<DetectorProbeRun>> value;
    bool closed = false;
};

} // namespace

std::string debug_string(const EpVerdict& verdict) {
    // Quotes and backslashes get a backslash and a line feed becomes \n, so the text stays on one
    // log line: a"b is written as "a\"b". Other characters pass unchanged.
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out += '\\';
            if (c == '\n') {
                out += "\\n";
                continue;
            }
            out += c;
        }
        return out + "\"";
    };
    switch (verdict.kind) {
    case EpVerdict::Kind::Allowed:
        return "Allowed";
    case EpVerdict::Kind::Banned:
        return "Banned(" + quoted(verdict.text) + ")";
    case EpVerdict::Kind::Inconclusive:
        return "Inconclusive(" + quoted(verdict.text) + ")";
    }
    return "Allowed";
}

TopDetection TopDetection::of(const Detection& d) {
    return {d.class_name, d.confidence, {d.x1, d.y1, d.x2, d.y2}};
}

nlohmann::ordered_json to_json(const DetectorEpRecord& r) {
    // The ordered JSON type keeps the keys in the order written here. A missing adapter or
    // detection is written as null and not left out.
    return {{"version", r.version},
            {"ep", r.ep},
            {"reason", r.reason},
            {"adapter",
             r.adapter ? nlohmann::ordered_json(*r.adapter) : nlohmann::ordered_json(nullptr)},
            {"directmlTag", r.directml_tag},
            {"modelId", r.model_id},
            {"measuredAt", r.measured_at},
            {"dmlTop", top_json(r.dml_top)},
            {"cpuTop", top_json(r.cpu_top)}};
}

Result<DetectorEpRecord> record_from_json(const nlohmann::json& json) {
    const auto bad = [](std::string what) {
        return fail(Errc::parse, what + ", expected struct DetectorEpRecord");
    };
    if (!json.is_object()) return bad("invalid type");
    // These fields must be present. adapter, dmlTop and cpuTop may be missing, which reads the
    // same as null.
    for (const char* key : {"version", "ep", "reason", "directmlTag", "modelId", "measuredAt"})
        if (!json.contains(key)) return bad(fmt::format("missing field `{}`", key));
    // The types are checked before the reads below, because get() throws on a mismatch while this
    // function reports errors by value. Negative and fractional numbers fail the unsigned test.
    if (!json["version"].is_number_unsigned() || !json["ep"].is_string() ||
        !json["reason"].is_string() || !json["directmlTag"].is_string() ||
        !json["modelId"].is_string() || !json["measuredAt"].is_number_unsigned())
        return bad("invalid type");
    DetectorEpRecord r;
    const auto version = json["version"].get<std::uint64_t>();
    // The check precedes the narrowing: 4294967297 cut to 32 bits would become 1 and pass for the
    // current version.
    if (version > 0xFFFFFFFFull) return bad("invalid value for `version`");
    r.version = std::uint32_t(version);
    r.ep = json["ep"].get<std::string>();
    r.reason = json["reason"].get<std::string>();
    if (json.contains("adapter") && !json["adapter"].is_null()) {
        if (!json["adapter"].is_string()) return bad("invalid type for `adapter`");
        r.adapter = json["adapter"].get<std::string>();
    }
    r.directml_tag = json["directmlTag"].get<std::string>();
    r.model_id = json["modelId"].get<std::string>();
    r.measured_at = json["measuredAt"].get<std::uint64_t>();
    for (auto [key, field] : {std::pair{"dmlTop", &r.dml_top}, std::pair{"cpuTop", &r.cpu_top}}) {
        if (!json.contains(key)) continue;
        auto t = top_from_json(json[key]);
        if (!t) return bad(fmt::format("invalid value for `{}`", key));
        *field = *t;
    }
    return r;
}

std::filesystem::path detector_ep_record_path(const std::filesystem::path& data_folder) {
    return data_folder / "detector-ep.json";
}

// A missing, malformed or incomplete file gives nothing, which needs_cpu_comparison treats as a
// reason to measure again.
std::optional<DetectorEpRecord> load_detector_ep_record(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // With exceptions turned off, a syntax error comes back as a discarded value.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    auto record = record_from_json(json);
    if (!record) return std::nullopt;
    return *record;
}

Result<void> save_detector_ep_record(const std::filesystem::path& path,
                                     const DetectorEpRecord& record) {
    const std::string text = to_json(record).dump(2);
    // The existing file is truncated at opening and rewritten in place.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return fail(Errc::io,
                    fmt::format("write {}: {}", path.string(),
                                std::error_code(errno, std::generic_category()).message()));
    out << text;
    // Small writes may sit in the stream's buffer; flushing first lets the test below see a failed
    // write.
    out.flush();
    if (!out) return fail(Errc::io, fmt::format("write {}: write failed", path.string()));
    return {};
}

bool record_is_current(const DetectorEpRecord& record, const EpContext& context) {
    // A record counts only for the exact adapter, DirectML tag and model it was measured with; a
    // change in one of them makes it stale. Two absent adapters compare as equal.
    return record.version == 1 && record.adapter == context.adapter &&
           record.directml_tag == context.directml_tag && record.model_id == context.model_id;
}

std::optional<std::string> detector_load_on_cpu(bool use_accelerator,
                                                const std::optional<DetectorEpRecord>& record,
                                                const EpContext& context) {
    // A stale ban is ignored, so after a change of adapter or model the accelerator is tried
    // again.
    if (!use_accelerator || !record || record->ep != "cpu" || !record_is_current(*record, context))
        return std::nullopt;
    return record->reason;
}

bool needs_cpu_comparison(const std::optional<DetectorEpRecord>& record, const EpContext& context,
                          const std::vector<Detection>& accelerated) {
    if (!record || !record_is_current(*record, context)) return true;
    // The record already says that the accelerator found nothing, so another empty result is no
    // news. If it did find something then, finding nothing usable now calls for a new comparison.
    if (!record->dml_top) return false;
    return std::none_of(accelerated.begin(), accelerated.end(),
                        [](const Detection& d) { return std::isfinite(d.confidence); });
}

std::optional<TopDetection> top_detection(const std::vector<Detection>& detections) {
    const Detection* best = top(detections);
    if (!best) return std::nullopt;
    return TopDetection::of(*best);
}

ProbeOutcome run_detector_probe(const inference::Detector& detector,
                                const std::filesystem::path& model_path,
                                const std::optional<DetectorEpRecord>& saved,
                                const EpContext& context, std::chrono::milliseconds limit) {
    // Shared ownership lets the detached thread outlive this call: after a timeout it can still
    // lock the mutex and store its result.
    auto channel = std::make_shared<Channel>();
    const std::string timed_out =
        fmt::format("probe timed out after {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    try {
        // The captures are by value, because the caller's arguments may be gone while the thread
        // is still running.
        std::thread([channel, detector, model_path, saved, context] {
            pthread_setname_np(pthread_self(), "wrenlo-ep-probe");
            // Stays empty if probe_body throws. The catch is needed because an exception leaving a
            // thread function terminates the process.
            std::optional<Result<DetectorProbeRun>> result;
            try {
                result = probe_body(detector, model_path, saved, context);
            } catch (...) {
            }
            // Value and flag change under the same lock, so a waiter that sees closed also sees
            // the final value.
            std::lock_guard lock(channel->mutex);
            channel->value = std::move(result);
            channel->closed = true;
            channel->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected(ProbeFailure{timed_out, true});
    }

    std::unique_lock lock(channel->mutex);
    const auto now = std::chrono::steady_clock::now();
    // Testing the flag covers a result that arrives before the wait begins, as well as a spurious
    // wake-up.
    const auto ready = [&] { return channel->closed; };
    // For a very large limit, now + limit would overflow the clock's range, so the wait then has
    // no deadline.
    if (limit > std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::time_point::max() - now))
        channel->cv.wait(lock, ready);
    else if (!channel->cv.wait_until(lock, now + limit, ready))
        return std::unexpected(ProbeFailure{timed_out, true});
    // Closed without a value: the probe threw, and it is reported with the same failure as a
    // timeout.
    if (!channel->value) return std::unexpected(ProbeFailure{timed_out, true});
    // The value is moved out while the lock is still held. An error from the probe itself carries
    // its own message and the flag false, unlike a timeout.
    auto result = std::move(*channel->value);
    if (!result)
        return std::unexpected(ProbeFailure{"probe error: " + result.error().message, false});
    return std::move(*result);
}

bool ort_session_wedged(const inference::Detector& detector) {
    return inference::session_busy(detector);
}

Result<inference::RgbaImage> reference_rgba() {
    const std::string_view jpeg = reference_photo_jpeg();
    auto image = inference::decode_jpeg_bytes(
        {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
    // The message must keep its ": " separator, because probe_reference_tensor cuts the text
    // there.
    if (!image)
        return fail(Errc::internal,
                    "decode the embedded probe reference image: " + image.error().message);
    return image;
}

// The CPU is the yardstick, so its output is judged first: if it is unusable or too weak, nothing
// can be held against the accelerator and the verdict is inconclusive. Only after that can a fault
// in the accelerated output lead to a ban.
EpVerdict detector_outputs_agree(const std::vector<Detection>& cpu,
                                 const std::vector<Detection>& accelerated) {
    if (!std::all_of(cpu.begin(), cpu.end(), finite))
        return EpVerdict::inconclusive("CPU output has non-finite values");
    const Detection* c = top(cpu);
    if (!c || c->confidence < kCpuFloor)
        return EpVerdict::inconclusive(
            fmt::format("CPU reference too weak ({}, floor {}) — accelerator {}", describe(c),
                        kCpuFloor, describe(top(accelerated))));
    if (!std::all_of(accelerated.begin(), accelerated.end(), finite))
        return EpVerdict::banned(
            fmt::format("accelerator output has NaN/inf (CPU {})", describe(c)));
    const Detection* a = top(accelerated);
    if (!a)
        return EpVerdict::banned(fmt::format(
            "accelerator found no animal on the reference photo, CPU found {}", describe(c)));
    // With equal top classes the boxes are compared by overlap and not by rank, because the
    // accelerator's top detection may be another animal of that class.
    if (a->class_index == c->class_index) {
        const Detection* match = nullptr;
        float best = 0;
        for (const auto& d : accelerated) {
            if (d.class_index != c->class_index) continue;
            const float v = iou(d, *c);
            // The first box of the class is taken even with no overlap, so match is set and best
            // holds a true overlap for the message. A later box with equal overlap replaces it.
            if (!match || v >= best) {
                match = &d;
                best = v;
            }
        }
        if (!match || best < kIouBound)
            return EpVerdict::banned(fmt::format("accelerator has no box on the CPU's top animal "
                                                 "(best IoU {:.2f} < {}): accelerator "
                                                 "top {} vs CPU {}",
                                                 best, kIouBound, describe(a), describe(c)));
        // CPU 0.80 against 0.60 is a gap of 0.20 and passes; against 0.50 it is 0.30 and leads to
        // a ban.
        const float gap = std::abs(c->confidence - match->confidence);
        if (gap > kGapBound)
            return EpVerdict::banned(fmt::format(
                "accelerator confidence {:.3f} vs CPU {:.3f} on the same animal (IoU {:.2f}, gap "
                "{:.3f} > {})",
                match->confidence, c->confidence, best, gap, kGapBound));
        return EpVerdict::allowed();
    }
    // w is the CPU's own best score for the class the accelerator put first, or 0 if the CPU did
    // not find that class.
    float w = 0;
    for (const auto& d : cpu)
        if (d.class_index == a->class_index) w = std::max(w, d.confidence);
    // With the CPU's top at 0.60, a w of 0.40 leaves a lead of 0.20 and means a ban. A w of 0.55
    // leaves 0.05, a near tie that small numeric differences can swap, so it stays inconclusive.
    if (c->confidence - w >= kClassMargin)
        return EpVerdict::banned(
            fmt::format("accelerator top class differs: {} vs CPU {}", describe(a), describe(c)));
    return EpVerdict::inconclusive(
        fmt::format("top classes swapped between near-tied scores: accelerator {} vs CPU {}",
                    describe(a), describe(c)));
}

inference::RgbaImage resize_triangle(const inference::RgbaImage& image, std::uint32_t width,
                                     std::uint32_t height) {
    return {width, height,
            resample::triangle_rgba(image.pixels, image.width, image.height, width, height)};
}

Result<std::vector<float>> probe_reference_tensor(std::uint32_t side) {
    auto image = reference_rgba();
    if (!image) {
        // Removes the outer wording added by reference_rgba so that the cause is not wrapped
        // twice. That message contains ": " by construction, so the search succeeds.
        const std::string cause =
            image.error().message.substr(image.error().message.find(": ") + 2);
        return fail(Errc::internal, "decode the embedded ANE probe reference image: " + cause);
    }
    // A side of zero gives an empty tensor, and the resize is not asked for an empty image.
    if (side == 0) return std::vector<float>{};
    const auto resized = resize_triangle(*image, side, side);
    const std::size_t plane = std::size_t(side) * side;
    std::vector<float> out(3 * plane);
    // Turns interleaved RGBA into separate red, green and blue planes scaled to 0..1, without
    // alpha. For side 2, the green of pixel 3 is read at 3 × 4 + 1 = 13 and written at 4 + 3 = 7.
    for (std::size_t p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c)
            out[c * plane + p] = float(resized.pixels[p * 4 + c]) / 255.0f;
    return out;
}

EpVerdict encoder_outputs_agree(const std::vector<float>& u, const std::vector<float>& v) {
    // u is the CPU embedding and v the accelerated one. An unusable reference proves nothing about
    // the accelerator, so it ends as inconclusive before v is looked at.
    const bool u_bad = u.empty() ||
                       std::any_of(u.begin(), u.end(), [](float x) { return !std::isfinite(x); }) ||
                       std::all_of(u.begin(), u.end(), [](float x) { return x == 0.0f; });
    if (u_bad) return EpVerdict::inconclusive("CPU embedding unusable (empty, zero or non-finite)");
    // Sizes must match before the loop below, which indexes v by the length of u.
    if (u.size() != v.size())
        return EpVerdict::banned(
            fmt::format("accelerator embedding has {} values, CPU {}", v.size(), u.size()));
    if (std::any_of(v.begin(), v.end(), [](float x) { return !std::isfinite(x); }))
        return EpVerdict::banned("accelerator embedding has NaN/inf");
    float uu = 0, vv = 0, uv = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        uu += u[i] * u[i];
        vv += v[i] * v[i];
        uv += u[i] * v[i];
    }
    const float nu = std::sqrt(uu), nv = std::sqrt(vv);
    const float eps = std::numeric_limits<float>::epsilon();
    // Finite values can still overflow when squared and summed, or be too small to have a usable
    // length; both are caught before the division.
    if (!std::isfinite(nu) || nu <= eps || nv <= eps || !std::isfinite(nv))
        return EpVerdict::banned("accelerator embedding has no magnitude");
    // Only direction counts, not scale: (3,4) against (6,8) gives 50 / (5 × 10) = 1 and passes,
    // while (3,4) against (4,3) gives 24 / 25 = 0.96 and is banned.
    const float cos = uv / (nu * nv);
    if (!std::isfinite(cos)) return EpVerdict::banned("accelerator embedding has no magnitude");
    if (cos >= kCosineBound) return EpVerdict::allowed();
    return EpVerdict::banned(
        fmt::format("accelerator embedding cosine {:.5f} vs CPU — below {}", cos, kCosineBound));
}

} // namespace ep_probe
