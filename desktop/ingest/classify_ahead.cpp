// The species encoder run on a photo's fresh boxes while its rows are being stored.
#include "desktop/ingest/classify_ahead.hpp"

#include "core/crop_quality/crop_quality.hpp"
#include "desktop/ingest/detection_from_row.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/server/app_state.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

namespace server {

bool ClassifiedAhead::serves(const bioclip::BioclipEngine* current,
                             std::span<const std::uint8_t> rgba, std::uint32_t w,
                             std::uint32_t h) const {
    return engine && engine.get() == current && pixels && width == w && height == h &&
           std::equal(pixels->begin(), pixels->end(), rgba.begin(), rgba.end());
}

namespace {

bool same_box(const inference::Detection& a, const inference::Detection& b) {
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2 &&
           a.class_name == b.class_name;
}

} // namespace

void ClassifiedAhead::arrive() {
    if (!coming) return;
    const std::shared_ptr<std::future<ClassifiedAhead>> pending = std::move(coming); // leaves it empty
    if (!pending->valid()) return;
    try {
        ClassifiedAhead done = pending->get();
        engine = std::move(done.engine);
        pixels = std::move(done.pixels);
        width = done.width;
        height = done.height;
        boxes = std::move(done.boxes);
    } catch (const std::exception&) {
        // Whatever went wrong there, the stage makes its own encoder calls.
    }
}

std::optional<crop_quality::CropQuality>
ClassifiedAhead::quality_of(const inference::Detection& detection) const {
    for (const BoxAhead& ahead : boxes)
        if (same_box(ahead.box, detection)) return ahead.quality;
    return std::nullopt;
}

std::optional<bioclip::IdentifyProfile>
ClassifiedAhead::take(const inference::Detection& detection) {
    for (BoxAhead& ahead : boxes)
        if (ahead.outcome && same_box(ahead.box, detection)) {
            std::optional<bioclip::IdentifyProfile> outcome = std::move(ahead.outcome);
            ahead.outcome.reset();
            return outcome;
        }
    return std::nullopt;
}

inference::Detection detection_as_stored(const inference::Detection& fresh) {
    // Stored as x, y, width and height (see the persist stage), read back as the same floats.
    const float w = fresh.x2 - fresh.x1;
    const float h = fresh.y2 - fresh.y1;
    return detection_from_row(fresh.class_name, fresh.x1, fresh.y1, fresh.x1 + w, fresh.y1 + h);
}

ClassifiedAhead classify_ahead(const ServerState& state,
                               std::shared_ptr<const common::PixelBytes> pixels,
                               std::uint32_t width, std::uint32_t height,
                               std::vector<inference::Detection> boxes) {
    ClassifiedAhead ahead;
    AppState* app = state.app();
    if (app == nullptr || !pixels) return ahead;
    ahead.engine = app->encoder.get();
    ahead.pixels = pixels;
    ahead.width = width;
    ahead.height = height;
    if (!ahead.engine) return ahead;
    const bool gate = app->settings.get().low_quality_gate_enabled;
    for (inference::Detection& box : boxes) {
        BoxAhead& measured = ahead.boxes.emplace_back();
        measured.quality = crop_quality::assess(*pixels, width, height, box);
        measured.box = std::move(box);
        if (gate && measured.quality.low_quality) continue;
        // Interactive work goes first, as in the species stage.
        for (int i = 0; i < 200 && app->classify_pause.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto outcome = classify_bounded(state, ahead.engine, pixels, width, height, measured.box, 5);
        if (outcome) {
            measured.outcome = std::move(*outcome);
            continue;
        }
        // Identification switched off: the stage finds it so and stops there itself.
        if (outcome.error().kind == ClassifyFail::Kind::Off) break;
    }
    return ahead;
}

std::future<ClassifiedAhead> start_classify_ahead(const ServerState& state,
                                                  const inference::RgbaImage& pixels,
                                                  const std::vector<inference::Detection>& fresh) {
    AppState* app = state.app();
    if (app == nullptr || app->encoder.get() == nullptr) return {};
    // Stored boxes start without candidates or gates: the threshold is all that leaves one out.
    const float minimum = app->settings.get().rtdetr_min_confidence;
    std::vector<inference::Detection> boxes;
    for (const inference::Detection& d : fresh)
        if (!std::isnan(d.confidence) && d.confidence >= minimum)
            boxes.push_back(detection_as_stored(d));
    if (boxes.empty()) return {};
    try {
        auto shared = std::make_shared<const common::PixelBytes>(pixels.pixels);
        return std::async(std::launch::async, classify_ahead, state, std::move(shared),
                          pixels.width, pixels.height, std::move(boxes));
    } catch (const std::exception&) {
        // No thread or memory to spare: the species stage classifies every box itself.
        return {};
    }
}

} // namespace server
