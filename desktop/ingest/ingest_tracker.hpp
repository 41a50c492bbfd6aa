// The in-flight record of the detached identify tasks: one entry per running task, with the
// stage it is in and since when, read by the stall watchdog.
#pragma once

#include "desktop/server/server_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

/// Stage names of an identify task, in the order a task goes through them.
inline constexpr std::string_view stage_spawned = "spawned";
inline constexpr std::string_view stage_persist_wait = "persist_wait";
inline constexpr std::string_view stage_persist = "persist";
inline constexpr std::string_view stage_bioclip_wait = "bioclip_wait";
inline constexpr std::string_view stage_bioclip = "bioclip";

/// One running identify task. Times are whole seconds since 1970 (0 before 1970).
struct IngestInflight {
    std::string lr_id;
    /// Always one of the `stage_` names above.
    std::string_view stage;
    std::uint64_t stage_since = 0;
    std::uint64_t started = 0;
};

/// A task's handle on its in-flight entry; the entry leaves the map when the handle is
/// destroyed, on every way out of the task.
class IngestTracker {
public:
    /// Draws the next task number and inserts { lr_id, "spawned", now, now }. Nothing is
    /// inserted for a frame-only state (the handle then does nothing).
    static IngestTracker start(const ServerState& state, std::string_view lr_id);

    IngestTracker(IngestTracker&& other) noexcept;
    IngestTracker& operator=(IngestTracker&&) = delete;
    IngestTracker(const IngestTracker&) = delete;
    IngestTracker& operator=(const IngestTracker&) = delete;
    ~IngestTracker();

    /// Moves the entry to `stage` (a static name) from now on; nothing when the entry is gone.
    void stage(std::string_view stage);
    /// The task number (distinct for every task of the process).
    std::uint64_t task() const { return task_; }

private:
    IngestTracker(std::optional<ServerState> state, std::uint64_t task)
        : state_(std::move(state)), task_(task) {}
    std::optional<ServerState> state_;
    std::uint64_t task_ = 0;
};

} // namespace server
