// POST "/identify": the Lightroom plug-in posts one photo; the answer carries the boxes found and
// the batch control word, and a detached task stores and classifies the photo.
#pragma once

#include "core/inference/detector.hpp"
#include "desktop/server/request.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace server {

/// Current Unix time in whole seconds; 0 before 1970.
std::uint64_t now_secs();

/// One request's share of the identify in-flight counter; dropping it lowers the counter and
/// writes the request's "stage=identify" timing line.
class IdentifyGuard {
public:
    IdentifyGuard(std::string lr_id, std::chrono::steady_clock::time_point started,
                  std::atomic<std::uint64_t>& counter);
    ~IdentifyGuard();
    IdentifyGuard(const IdentifyGuard&) = delete;
    IdentifyGuard& operator=(const IdentifyGuard&) = delete;

private:
    std::string lr_id_;
    std::chrono::steady_clock::time_point started_;
    std::atomic<std::uint64_t>& counter_;
    std::uint64_t after_raise_ = 0;
};

/// The detector run of the handler; replaceable so a test can choose the confidences returned.
using IdentifyDetectFn = std::function<Result<std::vector<inference::Detection>>(
    const inference::Detector&, std::span<const std::uint8_t>, std::uint32_t, std::uint32_t)>;
/// Replaces the detector run (an empty function restores `inference::run_rtdetr_sync`).
void set_identify_detect(IdentifyDetectFn run);
/// The detector run of the interactive identifications: the replacement when one is set.
Result<std::vector<inference::Detection>> identify_run_detector(const inference::Detector& detector,
                                                                std::span<const std::uint8_t> rgba,
                                                                std::uint32_t w, std::uint32_t h);

Result<Response> handle_identify(ServerState& state, const Request& request);

} // namespace server
