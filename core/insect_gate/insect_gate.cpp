// The insect gate over its ONNX model.
#include "core/insect_gate/insect_gate.hpp"

#include <cstdio>

namespace insect_gate {

// Loads a probability model and turns its score for an embedding into a yes or no. is_insect goes
// through p_insect, which hands the embedding to the model and passes errors on.
Result<std::shared_ptr<InsectGate>> InsectGate::load(const std::filesystem::path& path) {
    auto model = class_gate::ProbabilityModel::load(
        path, {"INSECT_GATE", "p_insect", "constructeur de session pour le portillon insecte",
               "chargement du portillon insecte: {}", "tenseur d'entrée du portillon",
               "session du portillon empoisonnée", "exécution du portillon"});
    if (!model) return std::unexpected(model.error());
    return std::shared_ptr<InsectGate>(new InsectGate(std::move(*model)));
}

Result<float> InsectGate::p_insect(std::span<const float> embedding) const {
    return model_->probability(embedding);
}

bool InsectGate::is_insect(std::span<const float> embedding) const {
    auto p = p_insect(embedding);
    // A failed inference is logged and answered with false, so callers cannot tell it from a low
    // score.
    if (!p) {
        std::fprintf(stderr, "[gate] p_insect indisponible, on laisse passer: %s\n",
                     p.error().message.c_str());
        return false;
    }
    // A score equal to the threshold counts as an insect.
    return *p >= INSECT_TAU;
}

} // namespace insect_gate
