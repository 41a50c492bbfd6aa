// Analysis runs of partner applications: a small record per run that counts the frames accepted
// for it and tells the client, by a control word, whether to send, hold or stop.
//
// POST /v1/analysis/runs {"client"?, "catalog"?, "total"?} (body optional) -> 201 run
// GET  /v1/analysis/runs/{id} -> 200 run | 404 "run_not_found"
// POST /v1/analysis/runs/{id}/{pause|resume|cancel|finish} -> 200 run | 400 "unknown_action"
//      | 404 "run_not_found"
// run: {"catalog","client","control":"run"|"pause"|"cancel","done","runId",
//       "state":"active"|"waiting"|"paused"|"cancelled"|"done"|"expired","total"}
#pragma once

#include "desktop/server/request.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// A run stays alive this long without a call or an accepted frame.
inline constexpr std::int64_t RUN_IDLE_MICROS = 600'000'000;

/// The state shown to the client and its control word.
struct EffectiveRun {
    std::string state;
    std::string control;
};

/// The stored state seen through the application's own batch: an active run waits ("pause")
/// while that batch runs or is paused; unknown stored texts read as expired. Never fails.
EffectiveRun effective_run(const ServerState& state, std::string_view stored);

/// Marks active and paused runs unseen for 10 minutes expired. Errors are ignored.
void expire_idle_runs(db::Connection& conn);

/// Counts one accepted frame for the run and refreshes it; nothing without an id. Errors are
/// ignored.
void touch_run(db::Connection& conn, const std::optional<std::string>& run_id);

/// The run's JSON; nothing when no run has this id or the read fails.
std::optional<nlohmann::json> run_json(const ServerState& state, db::Connection& conn,
                                       std::string_view run_id);

/// The wall clock of the runs in microseconds since 1970; tests replace it (empty: the real
/// clock).
void set_run_clock(std::function<std::int64_t()> clock);

Result<Response> open_run(ServerState& state, const Request& request);
Result<Response> get_run(ServerState& state, const Request& request);
Result<Response> run_action(ServerState& state, const Request& request);

} // namespace server
