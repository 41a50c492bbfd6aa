// The species encoder's session handle: a shared, mutex-guarded ONNX Runtime session that pools
// clone out and that lives as long as any clone.
#pragma once

#include "core/inference/session.hpp"

#include <memory>
#include <mutex>
#include <string>

namespace bioclip {

/// One encoder session shared by reference; runs on it are serialised by its mutex.
class ModelSession {
public:
    struct Shared {
        explicit Shared(inference::Session s) : session(std::move(s)) {}
        std::mutex mutex;
        inference::Session session;
        bool poisoned = false; // set when a run ended abnormally while holding the lock
    };

    explicit ModelSession(inference::Session session)
        : shared_(std::make_shared<Shared>(std::move(session))) {}

    Shared &shared() const { return *shared_; }
    const std::string &label() const { return shared_->session.label(); }
    bool accelerated() const { return shared_->session.accelerated(); }
    /// True when both handles refer to the same session.
    bool same_as(const ModelSession &other) const { return shared_ == other.shared_; }
    /// "onnx": the only backend of an encoder session.
    static const char *backend() { return "onnx"; }

private:
    std::shared_ptr<Shared> shared_;
};

} // namespace bioclip
