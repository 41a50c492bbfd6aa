// The false-positive gate: an ONNX model on the species embedding giving the probability that a
// detection is not an animal.
#pragma once

#include "core/bioclip/components.hpp"
#include "core/class_gate/probability_model.hpp"

#include <filesystem>
#include <memory>

namespace animal_gate {

/// p_fp at or above this is a false positive.
inline constexpr float FALSE_POSITIVE_TAU = 0.99f;

class AnimalGate final : public bioclip::AnimalGate {
public:
    /// Loads the model on the CPU. Fails with "constructeur de session pour le portillon
    /// faux-positif: ..." or "chargement du portillon faux-positif: {path}: ...".
    static Result<std::shared_ptr<AnimalGate>> load(const std::filesystem::path& path);

    /// Fails with "embedding de {n} valeurs, 1024 attendues" (without running the model), or a
    /// tensor, lock, run or output error.
    Result<float> p_false_positive(std::span<const float> embedding) const override;
    /// p_fp >= 0.99; a failure writes "[gate] p_fp indisponible, on laisse passer: ..." to
    /// stderr and answers false.
    bool is_false_positive(std::span<const float> embedding) const;

private:
    explicit AnimalGate(std::unique_ptr<class_gate::ProbabilityModel> model)
        : model_(std::move(model)) {}
    std::unique_ptr<class_gate::ProbabilityModel> model_;
};

} // namespace animal_gate
