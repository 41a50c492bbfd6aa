// One probability from an ONNX class gate.
#include "core/class_gate/probability_model.hpp"

#include "core/platform/processors.hpp"

#include <fmt/format.h>

#include <vector>

namespace class_gate {

// Loads an ONNX gate into a session and runs single embeddings through it. load builds the session
// with its thread count, commits the model file and moves session and texts into the new object; a
// failure at either step returns before an object exists. probability then checks the length,
// copies the input and runs the session under the mutex, so concurrent callers take turns on one
// session and share the poisoned flag.
Result<std::unique_ptr<ProbabilityModel>> ProbabilityModel::load(const std::filesystem::path& path,
                                                                 GateTexts texts) {
    const unsigned threads = inference::default_intra_threads(platform::usable_processors());
    auto builder = inference::build_session_with_threads(false, threads, texts.session_label);
    if (!builder)
        return fail(builder.error().code, texts.builder_context + ": " + builder.error().message);
    auto session = std::move(*builder).commit_from_file(path);
    if (!session)
        return fail(session.error().code,
                    fmt::format(fmt::runtime(texts.load_context), path.string()) + ": " +
                        session.error().message);
    return std::unique_ptr<ProbabilityModel>(
        new ProbabilityModel(std::move(*session), std::move(texts)));
}

Result<float> ProbabilityModel::probability(std::span<const float> embedding) const {
    if (embedding.size() != EMBEDDING_DIM)
        return fail(Errc::invalid_argument, fmt::format("embedding de {} valeurs, {} attendues",
                                                        embedding.size(), EMBEDDING_DIM));
    // The input is copied before the lock is taken.
    const std::vector<float> input(embedding.begin(), embedding.end());
    const std::string read_context = "lecture de " + texts_.output;
    std::lock_guard lock(mutex_);
    // Read under the lock, so a caller that was waiting while another run threw sees the flag.
    if (poisoned_) return fail(Errc::internal, texts_.poisoned);
    Result<std::vector<inference::NamedOutput>> outputs = std::unexpected(Error{});
    try {
        outputs = session_.run({"embedding", input, {1, static_cast<std::int64_t>(EMBEDDING_DIM)}},
                               {{texts_.output, read_context}});
    } catch (...) {
        poisoned_ = true; // a run that ended abnormally leaves the session unusable
        return fail(Errc::internal, texts_.poisoned);
    }
    if (!outputs) {
        const std::string& m = outputs.error().message;
        // The message prefix tells which stage failed: tensor creation and the run each get their
        // own context, while an output-reading error already starts with read_context and passes
        // unchanged, so that context is not doubled.
        if (m.starts_with("create input tensor: "))
            return fail(outputs.error().code, texts_.tensor_context + ": " + m);
        if (m.starts_with(read_context)) return std::unexpected(outputs.error());
        return fail(outputs.error().code, texts_.run_context + ": " + m);
    }
    if (outputs->empty() || outputs->front().values.empty())
        return fail(Errc::internal, texts_.output + " vide");
    return outputs->front().values.front();
}

} // namespace class_gate
