// The shared body of the ONNX class gates: a CPU session on the 1024-value species embedding
// that answers one probability, serialised by its own lock.
#pragma once

#include "core/common/result.hpp"
#include "core/inference/session.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

namespace class_gate {

/// The embedding length every gate takes.
inline constexpr std::size_t EMBEDDING_DIM = 1024;

/// Names and messages of one gate (the two gates differ only in these).
struct GateTexts {
    std::string session_label;   ///< "ANIMAL_GATE"
    std::string output;          ///< "p_fp"
    std::string builder_context; ///< session builder failure
    std::string load_context;    ///< "... {}" with the model path
    std::string tensor_context;
    std::string poisoned;
    std::string run_context;
};

class ProbabilityModel {
public:
    /// A CPU session with max(2, n / 2) intra-op threads over the model file.
    static Result<std::unique_ptr<ProbabilityModel>> load(const std::filesystem::path& path,
                                                          GateTexts texts);

    /// The first element of the output for the embedding; fails on a wrong length (before any
    /// inference), a poisoned lock, a failed run or an empty output.
    Result<float> probability(std::span<const float> embedding) const;

private:
    ProbabilityModel(inference::Session session, GateTexts texts)
        : session_(std::move(session)), texts_(std::move(texts)) {}

    mutable std::mutex mutex_;
    mutable inference::Session session_;
    mutable bool poisoned_ = false;
    GateTexts texts_;
};

} // namespace class_gate
