// Google Photos as a source: each add opens a Picker session and queues the job that waits for
// the pick, then downloads and ingests the picked photos into the one "google" catalog.
#pragma once

#include "desktop/batch/work_queue.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace server {
struct PickerSession;

class ServerState;

/// The name the Google catalog gets when none exists yet (made unique among the catalogs).
inline constexpr std::string_view GOOGLE_CATALOG_BASE = "Google Photos";
/// The error of an add, and the halt of a pick, when the account's grant is gone.
inline constexpr std::string_view GOOGLE_REAUTH = "google_reauth_required";

/// Opens a Picker session, makes sure the Google catalog row exists and queues its pick job:
/// {"ok": true, "name", "pickerUri", "sessionId", "queued"}, else {"ok": false, "error"} with
/// "google_reauth_required", the Picker's message, "no pickerUri in session" or the database's
/// text of a failed catalog insert (then nothing is queued). Never fails.
nlohmann::json add_google_source(const ServerState& state);

/// Starts the pick job `job` of the batch `run_id` on its runner thread.
void spawn_google_pick_ingest(const ServerState& state, std::uint64_t run_id,
                              const GooglePick& job);

/// Runs one pick on the calling thread: waits for the user's pick, lists it, deletes the
/// session, then downloads (800 px), decodes and ingests each new photo as "gp:<item id>".
/// Owns `BatchState` while it carries this run's id. A fresh access token is asked before every
/// request; a dead grant ends the batch with `halted` "google_reauth_required".
void run_google_pick_ingest(const ServerState& state, const std::string& catalog,
                            const PickerSession& session);

} // namespace server
