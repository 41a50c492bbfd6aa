// One species-encoder call on a thread of its own, awaited at most 30 seconds, with the
// process-wide hang breaker (`hang_breaker.hpp`): three hangs in a row disable identification
// and reload the encoder on the CPU.
#pragma once

#include "core/bioclip/engine.hpp"
#include "core/common/pixel_bytes.hpp"
#include "core/inference/detector.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace server {

class ServerState;

/// Why an encoder call gave no result.
struct ClassifyFail {
    enum class Kind {
        Error,     ///< the encoder failed: count an attempt, go on with the next box
        Off,       ///< identification is disabled: stop classifying
        Transient, ///< a hang or a reload in progress: skip this box, record nothing
    };
    Kind kind = Kind::Error;
    std::string message;
};

using ClassifyOutcome = std::expected<bioclip::IdentifyProfile, ClassifyFail>;

/// Reloads the encoder on the CPU; on success it resets the hang count and closes the breaker.
using CpuReload = std::function<void()>;

/// The default wait for one encoder call.
inline constexpr std::chrono::milliseconds CLASSIFY_WAIT{30'000};

/// Runs `engine.identify_sync_profiled` for one box on a "wrenlo-classify" thread and waits at
/// most `wait` for it; the thread is never joined. Must run on a blocking thread. The third
/// consecutive hang opens the breaker and reloads the encoder on the CPU on this thread
/// (`recover_bioclip_on_cpu`).
ClassifyOutcome classify_bounded(const ServerState& state,
                                 std::shared_ptr<const bioclip::BioclipEngine> engine,
                                 std::shared_ptr<const common::PixelBytes> pixels,
                                 std::uint32_t width, std::uint32_t height,
                                 const inference::Detection& detection, std::size_t k,
                                 std::chrono::milliseconds wait = CLASSIFY_WAIT);

/// The same over any encoder call (the thread body): the breaker, thread and wait logic.
/// `label` names the box in the hang lines.
ClassifyOutcome classify_bounded_call(std::function<Result<bioclip::IdentifyProfile>()> call,
                                      const std::string& label, const CpuReload& reload,
                                      std::chrono::milliseconds wait = CLASSIFY_WAIT);

/// "box {:.3},{:.3} {:.3}x{:.3} on a {}x{} frame, class={}".
std::string classify_box_label(const inference::Detection& detection, std::uint32_t width,
                               std::uint32_t height);

} // namespace server
