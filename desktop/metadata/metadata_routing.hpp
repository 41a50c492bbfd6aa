// Writing a photo's metadata back wherever the photo lives (Lightroom plug-in, Apple Photos
// record, or its files), at once or deferred in batches, and the file-sync outcome the page shows.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;
struct MetaSettings;

/// Carries the photo's metadata to the road of its catalog kind: plug-in actions for Lightroom
/// photos (and their files when "lr_write_xmp_sidecar" is on), the Apple Photos record, or one
/// packet write into the photo's sidecar, JPEG or PSD with the Written records and the Analysis
/// block. `force` stands in for "auto_write_keywords" on the file road; `settings` is a snapshot
/// shared by a caller routing many photos (read inside when absent). Reports nothing: failures
/// go on the file sync backlog or to standard error. Runs on a blocking thread.
void route_metadata_with(ServerState& state, std::string_view lr_id, bool force,
                         const MetaSettings* settings);
/// `route_metadata_with(state, lr_id, false, nullptr)`.
void route_metadata(ServerState& state, std::string_view lr_id);
/// `route_metadata_with(state, lr_id, true, nullptr)`.
void route_metadata_forced(ServerState& state, std::string_view lr_id);

/// Routes the photos later on a background thread and returns at once: one batch at a time
/// process-wide, one settings snapshot per batch of two or more, journal wake-ups grouped, and
/// one perf line "stage=route_metadata n=… queue_ms=… ms=…" per batch.
void route_metadata_later(const ServerState& state, std::vector<std::string> lr_ids);

/// How many batches of `route_metadata_later` are queued or running (they hold the state), so
/// that whoever ends the state first can wait for them.
std::size_t metadata_later_in_flight();

/// The photo's file-sync outcome {"status", "target"} (defined with the file targets, in
/// file_sync.cpp), with "skipped" ("jpeg" or "psd") when automatic writes are on and the file
/// was left alone only because that kind's switch is off; a pending photo whose file is back
/// is replayed first. Never fails.
nlohmann::json file_sync_outcome(const ServerState& state, std::string_view lr_id);

} // namespace server
