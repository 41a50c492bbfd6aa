// The Lightroom "write_fields" action of a photo (title, caption, headline and keywords planned
// from the write-back settings) and the record of what the plug-in confirmed as written, which
// gives the next action its previous values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;
struct MetaSettings;
struct PendingAction;

/// The "write_fields" action of photo `lr_id` (`settings` loaded through the writer when
/// absent). Nothing when no field is configured, nothing resolves to a value, or for a
/// frame-only state. Read failures give empty facts; never fails.
std::optional<PendingAction> lr_fields_action(const ServerState& state, std::string_view lr_id,
                                              const MetaSettings* settings = nullptr);

/// Lightroom field name -> value last recorded for the photo. A failed query gives an empty
/// map; unreadable rows are skipped.
std::map<std::string, std::string> lr_written_fields(db::Connection& conn, std::string_view lr_id);

/// Replaces the photo's record of `field` by one INSERT OR REPLACE (so a failure keeps the
/// earlier value). Returns false when the statement failed.
bool store_lr_written_field(db::Connection& conn, std::string_view lr_id, std::string_view field,
                            std::string_view value, std::string_view mode,
                            std::int64_t written_at);

/// Records the fields of every confirmed "write_fields" action (a field needs its value and its
/// mode); other kinds are ignored. Failures are silent.
void record_confirmed_lr_fields(const ServerState& state,
                                const std::vector<PendingAction>& actions);

/// Installs the recording into the acknowledgement's seam and `lr_fields_action` as the flush
/// planner of parked "fields" rows. Called once at start-up.
void install_lr_fields_hooks();

} // namespace server
