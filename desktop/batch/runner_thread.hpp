// Starting a batch's runner thread: a thread the system refuses ends its batch with the reason,
// instead of leaving a batch that shows as running with nobody behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace server {

class ServerState;
struct AppState;

/// Ends the batch `run_id` at once (status done, the reason in `halted` and the log) when it is
/// still the current one, then dispatches the next queued job.
void end_batch_at_once(const ServerState& state, AppState& app, std::uint64_t run_id,
                       const std::string& reason);

/// Runs `body` on a detached thread for the batch `run_id` of `kind`. When the thread cannot be
/// started, the batch ends at once with "{kind}: the runner could not start ({reason})"; false
/// then.
bool start_runner_thread(const ServerState& state, std::string_view kind, std::uint64_t run_id,
                         std::function<void()> body);

/// For tests: how runner threads are started (it may throw std::system_error as a refused
/// thread does); an empty function restores the plain detached thread.
void set_runner_thread_starter(std::function<void(std::function<void()>)> starter);

} // namespace server
