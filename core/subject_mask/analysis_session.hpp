// Round-robin pool of mutex-guarded ONNX Runtime sessions for the per-crop analysis models
// (subject mask, eye detector); a session left unusable by an aborted run is rebuilt on next use.
#pragma once

#include "core/common/result.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace subject_mask {

/// Intra-operation threads of one analysis session: half the logical processors, at least 2.
unsigned analysis_threads();

/// One committed ONNX Runtime session (owner of the runtime handles). Opaque outside the pool.
class OrtSessionHandle;

/// How a pool builds its sessions and words its errors.
struct PoolSpec {
    std::filesystem::path model;
    bool use_accelerator = false;
    std::string label;            ///< session label, e.g. "FOCUS_MASK"
    std::string tensor_context;   ///< context of a failure to create the input tensor
    std::string run_context;      ///< context of a failed run
    std::string poisoned_message; ///< error of a session that could not be rebuilt after an abort
};

/// One requested output: by name, or (empty name) the model's output at `index`; `context` is put
/// before the runtime's error when the output is missing or unreadable.
struct OutputRequest {
    std::string name;
    size_t index = 0;
    std::string context;
};

/// Builds one session through `inference::build_session_with_threads` (provider choice and its
/// accelerator text under the label, `threads` intra-op threads), then loads the model from the
/// path. Fails with "constructeur de session: …" when the builder fails and
/// "chargement du modèle {label}: {path}: …" when the model does not load.
Result<std::shared_ptr<OrtSessionHandle>> build_session(const PoolSpec &spec, unsigned threads);

/// Sessions shared round-robin by concurrent callers; each call locks the one it draws.
class SessionPool {
public:
    /// Builds max(1, count) sessions; the first failure is returned and the sessions already
    /// built are released.
    static Result<SessionPool> load(PoolSpec spec, size_t count);

    SessionPool(SessionPool &&) noexcept;
    SessionPool &operator=(SessionPool &&) noexcept;
    ~SessionPool();

    /// Runs the next session on one float tensor bound to `input_name`, returning the requested
    /// outputs as float lists in request order. Errors carry the pool's contexts; a session whose
    /// previous run aborted is rebuilt first, and when that fails the call gets the pool's
    /// poisoned message followed by the rebuild error.
    Result<std::vector<std::vector<float>>> run(const std::string &input_name,
                                                std::span<const float> input,
                                                std::span<const int64_t> shape,
                                                std::span<const OutputRequest> outputs);

    /// Marks session `index` unusable, as an aborted run does; the next call that draws it
    /// rebuilds it. Out-of-range indexes are ignored.
    void poison(size_t index);

    /// Number of sessions in the pool.
    size_t size() const;

private:
    struct Slot;
    SessionPool() = default;
    PoolSpec spec_;
    unsigned threads_ = 2;
    std::vector<std::unique_ptr<Slot>> slots_;
    std::unique_ptr<std::atomic<uint64_t>> next_;
};

} // namespace subject_mask
