// The dog-breed classifier: an ONNX model on a 256 x 256 RGB crop of the dog giving one
// probability per compiled-in breed label.
#pragma once

#include "core/bioclip/components.hpp"
#include "core/common/result.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/session.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace breed {

using BreedGuess = bioclip::BreedGuess;

inline constexpr std::uint32_t SQUARE_SIDE = 256;
inline constexpr std::size_t SQUARE_BYTES = SQUARE_SIDE * SQUARE_SIDE * 3; // 196,608

/// The box's pixels (RGB, alpha dropped) stretched to 256 x 256 with the PIL-compatible bicubic
/// resize. A box wholly outside the image, or a buffer too short for its size, gives a black
/// square.
std::vector<std::uint8_t> crop_to_square_rgb(std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height,
                                             const inference::Detection& box);
/// The same crop, offered for debugging.
std::vector<std::uint8_t> square_for_debug(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height, const inference::Detection& box);

class BreedClassifier final : public bioclip::BreedClassifier {
public:
    /// Checks the compiled-in labels, builds a CPU session over the model and runs a self-test
    /// on a black square: a model whose output count differs from the label count is refused
    /// ("le modèle rend {n} probabilités, la liste embarquée compte {m} races — ...").
    static Result<std::shared_ptr<BreedClassifier>> load(const std::filesystem::path& path);

    /// One probability per label for a 256 x 256 RGB square (196,608 bytes, else "carré de {n}
    /// octets, 196608 attendus"); run errors carry their context.
    Result<std::vector<float>> probabilities(std::span<const std::uint8_t> rgb) const;

    /// The k most probable breeds of the box, best first (equal probabilities keep label order).
    Result<std::vector<BreedGuess>> top_k(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                          std::uint32_t height, const inference::Detection& box,
                                          std::size_t k) const override;

    const std::vector<std::string>& labels() const { return labels_; }

private:
    BreedClassifier(std::vector<std::string> labels, inference::Session session)
        : labels_(std::move(labels)), session_(std::move(session)) {}

    std::vector<std::string> labels_;
    mutable std::mutex mutex_;
    mutable inference::Session session_;
    mutable bool poisoned_ = false;
};

} // namespace breed
