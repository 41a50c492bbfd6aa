// What starts each queued job, what restores each interrupted kind, and the few facts a batch
// asks of the areas whose work it runs: a table the frame fills once at start, so that the batch
// code names no area.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace server {

class ServerState;

/// Starts the runner of a job the dispatcher took from the queue, outside every lock, and returns
/// at once; `kind` is the queue entry's kind and `run_id` the batch it became.
using WorkStarter = std::function<void(const ServerState&, const QueuedWork&, std::string_view kind,
                                       std::uint64_t run_id)>;

/// An interrupted batch as its resume row keeps it.
struct InterruptedBatch {
    std::string key;
    std::string kind;
    std::string model;
    nlohmann::json work;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    bool paused = false;
};

/// The job an interrupted batch becomes again.
struct RestoredJob {
    std::string kind;
    std::string label;
    std::string progress; ///< what the restore line says of the work done before
    QueuedWork work;
    bool names_a_part = false; ///< an explicit part of its source, not the whole of it
};

/// Makes the job of one resume row, at `now` (Unix seconds); nothing when the batch is not
/// resumed, which the restorer logs (and forgets the row when it is never to come back). May
/// write the row's work back (progress seen now).
using WorkRestorer = std::function<std::optional<RestoredJob>(const ServerState&, InterruptedBatch&,
                                                              std::int64_t now)>;

/// The table. An empty starter or a kind without restorer is work this build cannot run.
struct WorkRunners {
    std::array<WorkStarter, std::variant_size_v<QueuedWork>> starters;
    std::map<std::string, WorkRestorer, std::less<>> restorers;
    /// Whether the front job may start now (a Lightroom job may wait for the plug-in); empty:
    /// always.
    std::function<bool(const ServerState&, const QueueEntry&)> front_may_start;
    /// Photos analysed so far for the plug-in's batch (its "done" without a total); empty: 0.
    std::function<std::uint64_t(const ServerState&)> analyzed_count;
    /// A user's explicit start re-arms what repeated failures switched off; empty: nothing.
    std::function<void()> rearm_after_failures;
    /// Whether the models an interrupted batch needs are loaded; empty: never.
    std::function<bool(const ServerState&)> models_ready;
};

/// Index of `Job` among the alternatives of `QueuedWork`.
template <class Job, std::size_t I = 0> constexpr std::size_t work_index() {
    static_assert(I < std::variant_size_v<QueuedWork>, "not a QueuedWork alternative");
    if constexpr (std::is_same_v<std::variant_alternative_t<I, QueuedWork>, Job>)
        return I;
    else
        return work_index<Job, I + 1>();
}

/// Sets the starter of the `Job` alternative.
template <class Job>
void set_work_starter(
    WorkRunners& runners,
    std::function<void(const ServerState&, const Job&, std::string_view, std::uint64_t)> start) {
    runners.starters[work_index<Job>()] =
        [start = std::move(start)](const ServerState& state, const QueuedWork& work,
                                   std::string_view kind, std::uint64_t run_id) {
            start(state, std::get<Job>(work), kind, run_id);
        };
}

/// The table of the state's application; an empty one when it has none.
const WorkRunners& work_runners(const ServerState& state);

} // namespace server
