// The false-positive gate over its ONNX model.
#include "core/animal_gate/animal_gate.hpp"

#include <cstdio>

namespace animal_gate {

// Puts a class_gate::ProbabilityModel behind the gate interface: load builds it, p_false_positive
// asks it for a probability, and is_false_positive compares that with the threshold. Errors travel
// up as a Result except in is_false_positive, which reports them and keeps the detection.
Result<std::shared_ptr<AnimalGate>> AnimalGate::load(const std::filesystem::path& path) {
    auto model = class_gate::ProbabilityModel::load(
        path, {"ANIMAL_GATE", "p_fp", "constructeur de session pour le portillon faux-positif",
               "chargement du portillon faux-positif: {}",
               "tenseur d'entrée du portillon faux-positif",
               "session du portillon faux-positif empoisonnée",
               "exécution du portillon faux-positif"});
    if (!model) return std::unexpected(model.error());
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<AnimalGate>(new AnimalGate(std::move(*model)));
}

Result<float> AnimalGate::p_false_positive(std::span<const float> embedding) const {
    return model_->probability(embedding);
}

bool AnimalGate::is_false_positive(std::span<const float> embedding) const {
    auto p = p_false_positive(embedding);
    if (!p) {
        std::fprintf(stderr, "[gate] p_fp indisponible, on laisse passer: %s\n",
                     p.error().message.c_str());
        return false;
    }
    return *p >= FALSE_POSITIVE_TAU;
}

} // namespace animal_gate
