// The species encoder run on an identified photo's fresh boxes while the persist stage is still
// storing them: the species stage then selects its boxes from the stored rows as always, and
// takes the outcome worked out here for each box that is the same box on the same pixels with
// the same encoder, instead of waiting for the encoder once more.
#pragma once

#include "core/bioclip/engine.hpp"
#include "core/common/pixel_bytes.hpp"
#include "core/crop_quality/crop_quality.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace server {

/// What the species stage measures of one box before its encoder call, and that call's outcome
/// (nothing when the call failed or the box is held back as low quality).
struct BoxAhead {
    inference::Detection box; ///< as the stage reads it back (`detection_as_stored`)
    crop_quality::CropQuality quality;
    std::optional<bioclip::IdentifyProfile> outcome;
};

/// The boxes of one photo worked out on `pixels` (`width` x `height`) with `engine`, and the id
/// of the photo's row once the persist stage has stored it (the stage then reads its boxes by
/// that id; nothing else here needs an engine for it).
struct ClassifiedAhead {
    std::optional<std::int64_t> image_id;
    std::shared_ptr<const bioclip::BioclipEngine> engine;
    std::shared_ptr<const common::PixelBytes> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<BoxAhead> boxes;
    /// These fields still being worked out on another thread, for `arrive` to take in: the
    /// stage reads the photo's boxes meanwhile.
    std::shared_ptr<std::future<ClassifiedAhead>> coming;

    /// Waits for `coming` (when set) and takes its engine, pixels and boxes; when that work
    /// failed, none (the stage then makes its own encoder calls). Never throws.
    void arrive();
    /// Whether these boxes hold for `engine` on those very pixels.
    bool serves(const bioclip::BioclipEngine* current, std::span<const std::uint8_t> rgba,
                std::uint32_t w, std::uint32_t h) const;
    /// The crop quality of `detection` (same box, same label), when it was measured.
    std::optional<crop_quality::CropQuality> quality_of(const inference::Detection& detection) const;
    /// The encoder's outcome for `detection`, moved out; nothing when none was worked out.
    std::optional<bioclip::IdentifyProfile> take(const inference::Detection& detection);
};

/// A fresh box as the species stage rebuilds it from its stored columns (x, y, width, height
/// and the label).
inference::Detection detection_as_stored(const inference::Detection& fresh);

/// Measures the crop quality of each of `boxes` (as stored) and runs the encoder on each one
/// the low-quality gate (when on) lets through, one after the other, waiting like the species
/// stage while classification is paused. A failed call leaves its box without an outcome, for
/// the stage to classify and count as it does; nothing is written anywhere.
ClassifiedAhead classify_ahead(const ServerState& state,
                               std::shared_ptr<const common::PixelBytes> pixels,
                               std::uint32_t width, std::uint32_t height,
                               std::vector<inference::Detection> boxes);

/// `classify_ahead`, on a thread of its own and a copy of `pixels`, of the boxes of `fresh` the
/// species stage would pick among them (those at the detector threshold or above); no future
/// (not `valid()`) when no encoder is loaded, no box qualifies or no thread could be started.
/// Never throws.
std::future<ClassifiedAhead> start_classify_ahead(const ServerState& state,
                                                  const inference::RgbaImage& pixels,
                                                  const std::vector<inference::Detection>& fresh);

} // namespace server
