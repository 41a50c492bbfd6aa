// The optional components identification consults: class gates, the dog-breed classifier and
// the shipped prototype vectors. Their models live with the species decision; the engine only
// sees these interfaces, and behaves as if a component were absent until one is installed.
#pragma once

#include "core/common/result.hpp"
#include "core/inference/detector.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bioclip {

/// The false-positive gate: probability that a crop is not an animal.
class AnimalGate {
public:
    virtual ~AnimalGate() = default;
    /// The probability for the embedding, or the gate's error (identification lets it pass).
    virtual Result<float> p_false_positive(std::span<const float> embedding) const = 0;
};

/// The plant gate with its own threshold.
class PlantGate {
public:
    virtual ~PlantGate() = default;
    /// The plant score, or nothing when it cannot be computed (counts as a pass).
    virtual std::optional<float> score(std::span<const float> embedding) const = 0;
    virtual float threshold() const = 0;
};

/// The insect gate model: stored by the engine and released with it.
class InsectGate {
public:
    virtual ~InsectGate() = default;
};

/// One guess of the breed classifier.
struct BreedGuess {
    std::string label;
    float probability = 0;
    bool operator==(const BreedGuess &) const = default;
};

/// The dog-breed classifier.
class BreedClassifier {
public:
    virtual ~BreedClassifier() = default;
    /// The k most probable breeds for the detection's crop, most probable first, or its error.
    virtual Result<std::vector<BreedGuess>> top_k(std::span<const std::uint8_t> pixels,
                                                  std::uint32_t width, std::uint32_t height,
                                                  const inference::Detection &detection,
                                                  std::size_t k) const = 0;
};

/// The prototype vectors shipped with the program.
class Prototypes {
public:
    virtual ~Prototypes() = default;
    /// The dog prototype (1024 values), or nothing when the shipped data is unusable.
    virtual std::optional<std::vector<float>> dog_prototype() const = 0;
    /// The largest dot product with the felid prototypes of the embedding's length, or nothing.
    virtual std::optional<float> cosine_to_felids(std::span<const float> embedding) const = 0;
};

} // namespace bioclip
