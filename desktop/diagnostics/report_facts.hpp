// Small facts a problem report carries: the species encoder's execution label, the system text,
// the inference adapter, the inference policy text, and a time-bounded read of the report files.
#pragma once

#include "core/gpu_adapters/gpu_adapters.hpp"
#include "desktop/diagnostics/report_files.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace server {

class ServerState;

/// The species encoder's execution label for a given degraded flag and data folder:
/// "cpu(degraded)", "cpu(env)"/"dml(env)" from WRENLO_ENCODER_EP, "<ep>(calibrated)" from the
/// folder's calibration record, else "cpu(calibrating)". Reads one file; never fails.
std::string encoder_ep_label(bool gpu_accel_degraded, const std::filesystem::path& data_dir);

/// `encoder_ep_label` with the state's degraded flag (false for a frame-only state) and the
/// resolved data folder. Never fails.
std::string windows_encoder_ep_label(const ServerState& state);

/// `os_version()`, or "linux" when it tells nothing.
std::string os_version_for_report();

/// The adapter chosen for inference (the cached best one); nothing when none was found.
std::optional<gpu_adapters::GpuAdapterInfo> windows_gpu_adapter();

/// The inference policy text, the same as the diagnostics snapshot's "coremlPolicy".
std::string coreml_policy_summary();

/// How long `read_report_log_files_bounded` waits.
inline constexpr std::chrono::milliseconds REPORT_FILES_WAIT{5'000};

/// Runs `gather` (`report_log_files` when empty) on a thread of its own and waits for it at most
/// `wait`: its list when it finished in time, else an empty list (also when it threw). A late
/// run is abandoned: it goes on to its end and its result is dropped.
std::vector<ReportFile>
read_report_log_files_bounded(std::function<std::vector<ReportFile>()> gather = {},
                              std::chrono::milliseconds wait = REPORT_FILES_WAIT);

} // namespace server
