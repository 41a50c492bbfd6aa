// The keyword rewrite job: replaces, photo by photo, every keyword shape the application wrote
// before by the keywords it would write now, through the plug-in (queued or parked) or in the
// photo's XMP; the callbacks the plug-in bridge reports through; the root keyword history.
#pragma once

#include "core/keyword_rewrite/rewrite.hpp"
#include "core/keyword_rewrite/shapes.hpp"
#include "desktop/keywords/keyword_rewrite_state.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;
struct PendingAction;

/// The status as the page reads it, keys in their fixed order.
nlohmann::ordered_json rewrite_status_json(const RewriteStatus& status);

/// How a photo's catalog receives keywords.
enum class RewriteDelivery { lightroom_open, lightroom_closed, files, none };

/// "lightroom_open", "lightroom_closed", "files" or "none".
std::string_view delivery_label(RewriteDelivery delivery);

/// The decision on plain values: `open_catalog` and `last_seen` (seconds since 1970) as the
/// plug-in last reported them, `now` in seconds since 1970.
RewriteDelivery delivery_decision(std::string_view catalog, std::string_view kind,
                           const std::optional<std::string>& open_catalog,
                           std::optional<std::int64_t> last_seen, std::int64_t now);
/// `delivery_decision` with the plug-in's state and the job's clock. Never fails.
RewriteDelivery delivery_of(const server::ServerState& state, std::string_view catalog,
                     std::string_view kind);

/// One photo the job goes through.
struct Photo {
    std::string lr_id;
    /// "" when the photo has none.
    std::string catalog;
    /// "lightroom" when the catalog has no row.
    std::string kind;
    std::string lr_path;
    std::int64_t id = 0;
};

/// The photos with keywords to rewrite (validated or overridden detections, written ones only
/// unless `include_unsent`), by id, of `catalog` (all when none), whose catalog can receive
/// keywords. Empty when the query fails.
std::vector<Photo> photos_to_rewrite(const server::ServerState& state,
                                     const std::optional<std::string>& catalog,
                                     bool include_unsent);

/// What is delivered for one photo.
struct PhotoPlan {
    std::vector<keyword_rewrite::Segments> new_lineages;
    std::vector<std::string> roots;
    keyword_rewrite::WrenloShapes shapes;
    /// Detections flagged written once the rewrite is delivered.
    std::vector<std::int64_t> mark;
};

/// The photo's plan under the current keyword settings; nothing when it has no keywords to
/// carry now (or the lookups fail). `names` comes from `common_names_all_langs` of the batch.
std::optional<PhotoPlan> plan_photo(const server::ServerState& state, const Photo& photo,
                                    const keyword_rewrite::NamesMap& names, bool include_unsent);

/// The job body, run on its own thread: delivers every photo, waits for the plug-in's answers
/// batch by batch, then marks the status finished and prints the summary line on stderr.
void run_job(server::ServerState state, std::vector<Photo> photos, bool include_unsent);

/// Takes the awaited rewrite_keywords actions back out of the plug-in's queue and, when
/// `in_flight_too`, out of the deliveries in flight: (queued ones, in-flight ones), others left
/// in order.
std::pair<std::vector<server::PendingAction>, std::vector<server::PendingAction>>
take_waiting(const server::ServerState& state, bool in_flight_too);

/// Flags the validated or overridden detections among `ids` as keywords written; errors are
/// ignored.
void mark_written(const server::ServerState& state, const std::vector<std::int64_t>& ids);

/// The root keywords used before, most recent first; empty when unreadable.
std::vector<std::string> root_history(db::Connection& conn);
/// Puts the trimmed `root` first in the history (at most 10); the default root and an empty
/// one are not kept. A storing error is ignored.
void remember_root(db::Connection& conn, std::string_view root);

/// The preview's per-catalog row.
struct CatalogRewriteCount {
    std::string catalog;
    std::string kind;
    std::int64_t sent = 0;
    std::int64_t unsent = 0;
};
/// Photos with written (sent) or only unwritten (unsent) decided detections per catalog and
/// kind, by catalog; empty when the query fails.
std::vector<CatalogRewriteCount> validated_by_catalog(db::Connection& conn);

/// Why a start was refused.
enum class StartRefusal { hierarchical_off, already_running, job_not_started };
/// A started job's photo count, or the refusal with the status at that moment.
struct StartOutcome {
    std::uint64_t total = 0;
    std::optional<StartRefusal> refused;
    RewriteStatus status;
};
/// Starts a job over `catalog` (none or "" for all) on its own thread.
StartOutcome start_job(const server::ServerState& state, std::optional<std::string> catalog,
                       bool include_unsent);

/// The plug-in confirmed these actions: their marks are flagged written; awaited photos count
/// written.
void on_confirmed(const server::ServerState& state, const std::vector<server::PendingAction>& actions);
/// The bridge settled these as dropped: awaited photos count failed.
void on_dropped(const server::ServerState& state, const std::vector<server::PendingAction>& actions);
/// The bridge parked these: awaited photos count pending.
void on_parked(const server::ServerState& state, const std::vector<server::PendingAction>& actions);

/// A fresh rewrite_keywords action for a parked rewrite of `lr_id` replayed by the flush of
/// `catalog`; nothing when the photo is unknown or has nothing to carry.
std::optional<server::PendingAction> replan_for_flush(const server::ServerState& state,
                                                      std::string_view lr_id,
                                                      std::string_view catalog,
                                                      bool include_unsent);

/// Installs the callbacks and the flush's replanner in the plug-in bridge's seams.
void install_keyword_rewrite_hooks();

} // namespace server
