// The breed classifier: square crop, model run and ranking of the breeds.
#include "core/breed/classifier.hpp"

#include "core/breed/labels.hpp"
#include "core/pil_resize/pil_resize.hpp"
#include "core/platform/processors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <compare>
#include <cmath>
#include <numeric>

namespace breed {

namespace {

// Turns a box edge given as a fraction of the image into a pixel position, halves rounding away
// from zero: 0.5 of 5 pixels is 2.5, giving 3.
std::uint32_t breed_edge(float fraction, std::uint32_t side) {
    const float v = std::round(fraction * static_cast<float>(side));
    if (!(v > 0)) return 0; // negative values and not-a-number
    // As a float this literal is 2^32, so everything below it fits the cast. Converting a larger
    // value would be undefined behaviour.
    if (v >= 4294967295.0f) return 0xffffffffu;
    return static_cast<std::uint32_t>(v);
}

/// [start, start + length) of one axis of the box, never wider than the image.
std::pair<std::uint32_t, std::uint32_t> breed_span(float lo, float hi, std::uint32_t side) {
    // With side 100, edges 0.25 and 0.75 give start 25 and length 50. Inverted or equal edges
    // still keep one pixel: 0.6 and 0.2 give start 60, length 1. A start on the far border leaves
    // nothing, so 1.0 and 1.0 give length 0, which the caller has to handle.
    std::uint32_t first = std::min(breed_edge(lo, side), side);
    std::uint32_t last = std::max(std::min(breed_edge(hi, side), side), first + 1);
    return {first, std::min(side, last) - first};
}

} // namespace

std::vector<std::uint8_t> crop_to_square_rgb(std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height,
                                             const inference::Detection& box) {
    const auto [left, w] = breed_span(box.x1, box.x2, width);
    const auto [top, h] = breed_span(box.y1, box.y2, height);
    // Covers a box lying beyond the image, an empty image and a buffer too short for four bytes
    // per pixel. The result is a black square of the usual size, so callers always get
    // SQUARE_BYTES bytes.
    if (w == 0 || h == 0 || rgba.size() < std::size_t{width} * height * 4)
        return std::vector<std::uint8_t>(SQUARE_BYTES, 0);
    std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
    std::size_t o = 0;
    for (std::uint32_t y = top; y < top + h; ++y) {
        // Start of the crop in this row. In an image 640 wide, row 2 with left 10 begins at byte
        // (2 * 640 + 10) * 4 = 5160. The alpha byte is dropped in the copy.
        const std::uint8_t* row = rgba.data() + (std::size_t{y} * width + left) * 4;
        for (std::uint32_t x = 0; x < w; ++x) {
            rgb[o++] = row[x * 4];
            rgb[o++] = row[x * 4 + 1];
            rgb[o++] = row[x * 4 + 2];
        }
    }
    // Both sides are scaled separately to SQUARE_SIDE, so a crop that is not square is stretched,
    // not padded.
    auto square = pil_resize::resize_rgb_bicubic(rgb, w, h, SQUARE_SIDE, SQUARE_SIDE);
    if (!square) return std::vector<std::uint8_t>(SQUARE_BYTES, 0);
    return std::move(*square);
}

std::vector<std::uint8_t> square_for_debug(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, const inference::Detection& box) {
    return crop_to_square_rgb(rgba, width, height, box);
}

Result<std::shared_ptr<BreedClassifier>> BreedClassifier::load(const std::filesystem::path& path) {
    const auto& labels = known_labels();
    if (labels.empty()) return fail(Errc::parse, "liste des races vide");
    const unsigned threads = inference::default_intra_threads(platform::usable_processors());
    auto builder = inference::build_session_with_threads(false, threads, "BREED");
    if (!builder)
        return fail(builder.error().code,
                    "constructeur de session pour la race: " + builder.error().message);
    auto session = std::move(*builder).commit_from_file(path);
    if (!session)
        return fail(session.error().code,
                    fmt::format("chargement du modèle de race: {}: {}", path.string(),
                                session.error().message));
    std::shared_ptr<BreedClassifier> classifier(new BreedClassifier(labels, std::move(*session)));
    // A trial run on a black square, so that a model that cannot run, or has the wrong number of
    // outputs, fails at load and not at the first photo.
    const std::vector<std::uint8_t> black(SQUARE_BYTES, 0);
    auto probs = classifier->probabilities(black);
    if (!probs) return std::unexpected(probs.error());
    // Output i is named by label i in `top_k`, so the two counts must agree.
    if (probs->size() != labels.size())
        return fail(Errc::unsupported,
                    fmt::format("le modèle rend {} probabilités, la liste embarquée compte {} races "
                                "— modèle et libellés ne correspondent pas",
                                probs->size(), labels.size()));
    return classifier;
}

Result<std::vector<float>> BreedClassifier::probabilities(std::span<const std::uint8_t> rgb) const {
    if (rgb.size() != SQUARE_BYTES)
        return fail(Errc::invalid_argument,
                    fmt::format("carré de {} octets, {} attendus", rgb.size(), SQUARE_BYTES));
    // Interleaved bytes become three planes, red then green then blue, scaled to 0..1. Pixel 1, at
    // bytes 3, 4 and 5, goes to input[1], input[plane + 1] and input[2 * plane + 1].
    constexpr std::size_t plane = std::size_t{SQUARE_SIDE} * SQUARE_SIDE;
    std::vector<float> input(plane * 3);
    for (std::size_t p = 0; p < plane; ++p) {
        input[p] = static_cast<float>(rgb[p * 3]) / 255.0f;
        input[plane + p] = static_cast<float>(rgb[p * 3 + 1]) / 255.0f;
        input[2 * plane + p] = static_cast<float>(rgb[p * 3 + 2]) / 255.0f;
    }
    // Runs on the session go one at a time. The input is built before the lock, so only the run
    // itself is serialised, and `poisoned_` is read and written under the same lock.
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(Errc::internal, "session de la race empoisonnée");
    // A placeholder error, needed because the result is declared outside the try block; the run
    // replaces it.
    Result<std::vector<inference::NamedOutput>> outputs = std::unexpected(Error{});
    try {
        outputs = session_.run({"image", input, {1, 3, SQUARE_SIDE, SQUARE_SIDE}},
                               {{"probs", "lecture de probs"}});
    } catch (...) {
        // An exception may leave the session in an unknown state, so it is not used again: this
        // call and every later one return the same error.
        poisoned_ = true;
        return fail(Errc::internal, "session de la race empoisonnée");
    }
    if (!outputs) {
        const std::string& m = outputs.error().message;
        // The failing stage is told apart by the start of the message, so these prefixes must stay
        // in step with the texts the session produces.
        if (m.starts_with("create input tensor: "))
            return fail(outputs.error().code, "tenseur d'entrée de la race: " + m);
        if (m.starts_with("lecture de probs")) return std::unexpected(outputs.error());
        return fail(outputs.error().code, "exécution du modèle de race: " + m);
    }
    // One output was requested, so the first is "probs". Its values are returned as the model
    // gives them.
    return std::move(outputs->front().values);
}

Result<std::vector<BreedGuess>> BreedClassifier::top_k(std::span<const std::uint8_t> rgba,
                                                       std::uint32_t width, std::uint32_t height,
                                                       const inference::Detection& box,
                                                       std::size_t k) const {
    auto probs = probabilities(crop_to_square_rgb(rgba, width, height, box));
    if (!probs) return std::unexpected(probs.error());
    // Bounds the indices by both lists, as each one is used to read a probability and a label.
    const std::size_t n = std::min(probs->size(), labels_.size());
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Total order of floats, highest first; stable so equal probabilities keep label order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        // A plain > is no valid ordering once a NaN appears, which std::stable_sort does not
        // allow. With 0.1, 0.7, 0.1 the order is 1, 0, 2, so k = 2 returns labels 1 and 0.
        return std::strong_order((*probs)[a], (*probs)[b]) > 0;
    });
    std::vector<BreedGuess> out;
    // A k above the number of breeds returns them all; k = 0 returns an empty list, though the
    // model has already run.
    for (std::size_t i = 0; i < std::min(k, n); ++i)
        out.push_back({labels_[order[i]], (*probs)[order[i]]});
    return out;
}

} // namespace breed
