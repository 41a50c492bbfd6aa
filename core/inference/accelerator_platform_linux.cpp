// Linux: the accelerated provider is requested by name and the runtime answers that it has none.
#include "core/inference/accelerator_platform.hpp"

#include <onnxruntime_c_api.h>

namespace inference {

namespace {

// Turns a device choice into one key and one value and asks ONNX Runtime to append the provider by
// name. A device index wins over the preference. A refusal arrives as a status object, whose text
// is passed on with Errc::unavailable.
class LinuxBackend final : public AcceleratorBackend {
public:
    Result<void> append(const OrtApi* api, OrtSessionOptions* options,
                        const DeviceChoice& choice) override {
        std::string key = choice.device_id ? "device_id" : "performance_preference";
        std::string value;
        if (choice.device_id) {
            value = std::to_string(*choice.device_id);
        } else {
            switch (choice.preference) {
            case PerformancePreference::Default:
                value = "default";
                break;
            case PerformancePreference::HighPerformance:
                value = "high_performance";
                break;
            case PerformancePreference::MinimumPower:
                value = "minimum_power";
                break;
            }
        }
        // These arrays only borrow the text, so `key` and `value` must stay unchanged until the
        // call returns.
        const char* keys[] = {key.c_str()};
        const char* values[] = {value.c_str()};
        OrtStatus* status =
            api->SessionOptionsAppendExecutionProvider(options, "DML", keys, values, 1);
        if (!status) return {};
        // The message belongs to the status, so it is copied before the status is released.
        std::string message = api->GetErrorMessage(status);
        api->ReleaseStatus(status);
        return fail(Errc::unavailable, message);
    }
};

} // namespace

std::shared_ptr<AcceleratorBackend> platform_accelerator_backend() {
    return std::make_shared<LinuxBackend>();
}

} // namespace inference
