// Which accelerator each inference session got (the registry shown by status pages and logs),
// and the accelerated execution provider layer behind the session builder.
#pragma once

#include "core/common/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OrtApi;
struct OrtSessionOptions;

namespace inference {

/// The accelerator recorded for a session label; nothing when the label has no record.
std::optional<std::string> accelerator(std::string_view label);

/// Records (or replaces) the accelerator text of a label. Never fails.
void record_accelerator(std::string_view label, std::string_view text);

/// What loaders call to record a fallback; the same as `record_accelerator`.
void note_accelerator_fallback(std::string_view label, std::string_view text);

/// The accelerated provider's own way of picking its adapter.
enum class PerformancePreference { Default, HighPerformance, MinimumPower };

/// "Default", "HighPerformance" or "MinimumPower".
std::string_view preference_name(PerformancePreference preference);

/// Where the accelerated provider runs: a device index, or a preference it resolves itself.
struct DeviceChoice {
    std::optional<std::uint32_t> device_id;
    PerformancePreference preference = PerformancePreference::HighPerformance;
};

/// One named float output of a session run.
struct NamedOutput {
    std::string name;
    std::vector<float> values;
};

/// The accelerated execution provider. The platform's own implementation appends it to the
/// session options; tests install a scripted one whose runs differ, fail or hang.
class AcceleratorBackend {
public:
    virtual ~AcceleratorBackend() = default;
    /// Appends the provider to `options`; an error (its text) means the session stays on the CPU.
    virtual Result<void> append(const OrtApi* api, OrtSessionOptions* options,
                                const DeviceChoice& choice) = 0;
    /// Called with the outputs of every run of a session that got this provider, under the
    /// caller's session lock. May alter the outputs, fail (the run fails) or block.
    virtual Result<void> after_run(std::string_view label, std::vector<NamedOutput>& outputs) {
        return {};
    }
};

/// The backend in force: the platform's, unless `set_accelerator_backend` replaced it.
std::shared_ptr<AcceleratorBackend> accelerator_backend();

/// Replaces the backend for sessions built from now on; nullptr restores the platform's.
void set_accelerator_backend(std::shared_ptr<AcceleratorBackend> backend);

} // namespace inference
