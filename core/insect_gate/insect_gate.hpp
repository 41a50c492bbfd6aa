// The insect gate: an ONNX model on the species embedding giving the probability that a crop
// shows an insect.
#pragma once

#include "core/bioclip/components.hpp"
#include "core/class_gate/probability_model.hpp"

#include <filesystem>
#include <memory>

namespace insect_gate {

/// p_insect at or above this is an insect.
inline constexpr float INSECT_TAU = 0.9999f;

class InsectGate final : public bioclip::InsectGate {
public:
    /// Loads the model on the CPU. Fails with "constructeur de session pour le portillon
    /// insecte: ..." or "chargement du portillon insecte: {path}: ...".
    static Result<std::shared_ptr<InsectGate>> load(const std::filesystem::path& path);

    /// Fails with "embedding de {n} valeurs, 1024 attendues" (without running the model), or a
    /// tensor, lock, run or output error.
    Result<float> p_insect(std::span<const float> embedding) const;
    /// p_insect >= 0.9999; a failure writes "[gate] p_insect indisponible, on laisse passer: ..."
    /// to stderr and answers false.
    bool is_insect(std::span<const float> embedding) const;

private:
    explicit InsectGate(std::unique_ptr<class_gate::ProbabilityModel> model)
        : model_(std::move(model)) {}
    std::unique_ptr<class_gate::ProbabilityModel> model_;
};

} // namespace insect_gate
