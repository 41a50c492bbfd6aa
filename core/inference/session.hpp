// The one builder of ONNX Runtime sessions: accelerator choice, thread options, and the
// session wrapper that runs float tensors.
#pragma once

#include "core/common/result.hpp"
#include "core/inference/accelerator.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct OrtApi;
struct OrtSession;
struct OrtSessionOptions;

namespace inference {

class Session;

/// Session options with the execution provider already appended; commit it to get a session.
class SessionBuilder {
public:
    SessionBuilder(SessionBuilder&& other) noexcept;
    SessionBuilder& operator=(SessionBuilder&& other) noexcept;
    SessionBuilder(const SessionBuilder&) = delete;
    SessionBuilder& operator=(const SessionBuilder&) = delete;
    ~SessionBuilder();

    const OrtApi* api() const { return api_; }
    /// The options, for callers that set more (graph optimisation level and the like).
    OrtSessionOptions* options() const { return options_; }
    const std::string& label() const { return label_; }
    /// True when the accelerated provider was appended.
    bool accelerated() const { return backend_ != nullptr; }

    /// Commits from a model file. Fails with the runtime's message.
    Result<Session> commit_from_file(const std::filesystem::path& model) &&;
    /// Commits from model bytes in memory (the caller may free them afterwards). Fails with the
    /// runtime's message.
    Result<Session> commit_from_memory(std::span<const std::uint8_t> model) &&;

private:
    friend Result<SessionBuilder> build_session_with_threads(bool, unsigned, std::string_view);
    SessionBuilder(const OrtApi* api, OrtSessionOptions* options, std::string label)
        : api_(api), options_(options), label_(std::move(label)) {}

    const OrtApi* api_ = nullptr;
    OrtSessionOptions* options_ = nullptr;
    std::string label_;
    std::shared_ptr<AcceleratorBackend> backend_;
};

/// One float input of a run.
struct FloatInput {
    std::string name;
    std::span<const float> values;
    std::vector<std::int64_t> shape;
};

/// One requested output and the context its extraction failure gets ("extract boxes").
struct OutputRequest {
    std::string name;
    std::string context;
};

/// A committed ONNX Runtime session. Not synchronised: callers serialise runs themselves.
class Session {
public:
    Session(Session&& other) noexcept;
    Session& operator=(Session&& other) noexcept;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    const std::string& label() const { return label_; }
    bool accelerated() const { return backend_ != nullptr; }

    /// Runs with one float input and returns the requested float outputs in order. Fails with
    /// "create input tensor: ...", "session.run: ..." or "{context}: ..." of the output.
    Result<std::vector<NamedOutput>> run(const FloatInput& input,
                                         const std::vector<OutputRequest>& outputs);

private:
    friend class SessionBuilder;
    Session(const OrtApi* api, OrtSession* session, std::string label,
            std::shared_ptr<AcceleratorBackend> backend)
        : api_(api), session_(session), label_(std::move(label)), backend_(std::move(backend)) {}

    const OrtApi* api_ = nullptr;
    OrtSession* session_ = nullptr;
    std::string label_;
    std::shared_ptr<AcceleratorBackend> backend_;
};

/// Builds session options for `label`: the accelerated provider when asked and available (else
/// the CPU, recording "CPU (DirectML indisponible)"), `intra_threads` intra-op threads, one
/// inter-op thread, no spinning. Fails with "session builder: ...", "session builder (CPU
/// fallback): ...", "intra_threads: ...", "inter_threads: ...", "intra_spinning: ..." or
/// "inter_spinning: ...".
Result<SessionBuilder> build_session_with_threads(bool use_accelerator, unsigned intra_threads,
                                                  std::string_view label);

/// The same with `default_intra_threads(platform::usable_processors())`.
Result<SessionBuilder> build_session(bool use_accelerator, std::string_view label);

/// Half the processors (rounded down), at least 2; 2 when unknown.
unsigned default_intra_threads(std::optional<unsigned> processors);

/// True when the path's extension, lower-cased, is "mlmodelc" or "mlpackage".
bool is_coreml_path(const std::filesystem::path& path);

} // namespace inference
