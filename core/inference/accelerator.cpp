// The process-wide accelerator registry and the choice of accelerated backend.
#include "core/inference/accelerator.hpp"

#include "core/inference/accelerator_platform.hpp"

#include <map>
#include <mutex>

namespace inference {

namespace {

// Keeps two pieces of process-wide state, each behind its own mutex: the text recorded per session
// label, and an optional backend that takes precedence over the platform's. Lookups return a copy
// or a shared pointer, so callers hold no reference into the guarded state once the lock is
// released.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> texts;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::mutex backend_mutex;
std::shared_ptr<AcceleratorBackend> backend_override;

} // namespace

std::optional<std::string> accelerator(std::string_view label) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.texts.find(label);
    if (it == r.texts.end()) return std::nullopt;
    return it->second;
}

void record_accelerator(std::string_view label, std::string_view text) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.texts.insert_or_assign(std::string(label), std::string(text));
}

void note_accelerator_fallback(std::string_view label, std::string_view text) {
    record_accelerator(label, text);
}

std::string_view preference_name(PerformancePreference preference) {
    switch (preference) {
    case PerformancePreference::Default:
        return "Default";
    case PerformancePreference::HighPerformance:
        return "HighPerformance";
    case PerformancePreference::MinimumPower:
        return "MinimumPower";
    }
    // Reached only for a value outside the enumerators, such as a cast integer.
    return "HighPerformance";
}

std::shared_ptr<AcceleratorBackend> accelerator_backend() {
    {
        std::lock_guard lock(backend_mutex);
        if (backend_override) return backend_override;
    }
    // Created by the first call that finds no override and shared from then on; the language makes
    // this initialisation thread-safe, so it needs no mutex.
    static const std::shared_ptr<AcceleratorBackend> platform = platform_accelerator_backend();
    return platform;
}

void set_accelerator_backend(std::shared_ptr<AcceleratorBackend> backend) {
    std::lock_guard lock(backend_mutex);
    backend_override = std::move(backend);
}

} // namespace inference
