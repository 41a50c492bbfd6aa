// Report facts: encoder label, system text, inference adapter and policy, bounded file read.
#include "desktop/diagnostics/report_facts.hpp"

#include "core/bioclip/encoder_ep.hpp"
#include "core/config/config.hpp"
#include "desktop/diagnostics/bounded_call.hpp"
#include "desktop/diagnostics/system_identity.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"

#include <cstdlib>

namespace server {

// Gathers the three inputs and leaves the choice between them to describe_windows_encoder_ep. An
// unset variable is passed as no value, while one set to nothing is passed as an empty string.
std::string encoder_ep_label(bool gpu_accel_degraded, const std::filesystem::path& data_dir) {
    std::optional<std::string> forced;
    if (const char* value = std::getenv("WRENLO_ENCODER_EP")) forced = std::string(value);
    const auto record = bioclip::load_encoder_ep_record(bioclip::encoder_ep_record_path(data_dir));
    return bioclip::describe_windows_encoder_ep(gpu_accel_degraded, forced, record);
}

std::string windows_encoder_ep_label(const ServerState& state) {
    const AppState* app = state.app();
    // The null test comes first because a frame-only state has no application part to read the
    // flag from.
    const bool degraded = app != nullptr && app->gpu_accel_degraded.load();
    return encoder_ep_label(degraded, config::resolve_data_dir());
}

std::string os_version_for_report() {
    return os_version().value_or("linux");
}

std::optional<gpu_adapters::GpuAdapterInfo> windows_gpu_adapter() {
    return gpu_adapters::cached_best_adapter();
}

std::string coreml_policy_summary() {
    return "not macOS \u2014 ONNX/ORT on CPU";
}

std::vector<ReportFile>
read_report_log_files_bounded(std::function<std::vector<ReportFile>()> gather,
                              std::chrono::milliseconds wait) {
    // Calling an empty std::function throws, so the default is put in before the function is
    // handed to the other thread.
    if (!gather) gather = report_log_files;
    // Late and failed runs both turn into an empty list. The default gatherer adds the request
    // journal to whatever it finds, so with it an empty list means that no result arrived, not
    // that there were no files.
    return call_within<std::vector<ReportFile>>(wait, std::move(gather))
        .value_or(std::vector<ReportFile>{});
}

} // namespace server
