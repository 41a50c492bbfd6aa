// Lightroom Classic as a process: whether it runs, starting it and waiting for it to show,
// bringing it to the front, and restarting it. Everything goes through a `LightroomHost`.
#pragma once

#include "core/common/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class LightroomHost;
} // namespace platform

namespace server {

class ServerState;

/// Writes "[open-in-lr] <message>" to the application log (and standard error). Never fails.
void open_in_lr_log(std::string_view message);

/// The Lightroom host of `state`: the one its options carry, else the system's. Never null.
std::shared_ptr<platform::LightroomHost> lightroom_host(const ServerState& state);

/// Whether Lightroom runs; nothing when the task list could not be read. Blocking.
std::optional<bool> lr_process_probe(platform::LightroomHost& host);

/// Whether Lightroom runs; false when the task list could not be started. Blocking.
bool lr_process_running(platform::LightroomHost& host);

/// A probe result as the logs write it: "Some(true)", "Some(false)" or "None".
std::string probe_text(std::optional<bool> probe);

/// Starts Lightroom without a catalog and waits (polling every 250 ms, about 8 s at most) until
/// its process shows. Fails (Errc::unavailable) with the text for the page: a catalog was given,
/// no executable, the start failed ("<exe>: <error>"), or no process appeared in time.
Result<void> launch_lightroom(platform::LightroomHost& host,
                              const std::optional<std::string>& catalog);

/// Brings Lightroom's window forward from a thread of its own when Lightroom runs; returns at
/// once and reports nothing.
void activate_lightroom(std::shared_ptr<platform::LightroomHost> host);

/// Ends Lightroom by force, waits up to 20 × 500 ms for its process to go, and starts it again.
/// Fails with the start's error text, or when no executable is found.
Result<void> restart_lr(platform::LightroomHost& host);

/// Starts Lightroom's executable without waiting for it. Fails with "Lightroom Classic's
/// executable was not found" when there is none, else with the start's error text.
Result<void> start_lightroom(platform::LightroomHost& host);

} // namespace server
