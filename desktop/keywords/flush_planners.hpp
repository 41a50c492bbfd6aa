// Planners the flush of parked keyword ops calls for rows it cannot replay as stored: the
// Lightroom field write of a photo and the fresh plan of a parked keyword rewrite. Metadata
// write-back and the keyword tools install them at start-up; while one is missing, the rows it
// would plan stay parked.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

namespace server {

class ServerState;
struct PendingAction;

/// The "write_fields" action of a photo, or nothing when nothing is to be written.
using FieldsPlanner =
    std::function<std::optional<PendingAction>(const ServerState& state, std::string_view lr_id)>;
/// A parked rewrite planned afresh for the flushed catalog (`marked`: the stored plan carried
/// detections to mark written); nothing when nothing is left to rewrite.
using RewriteReplanner = std::function<std::optional<PendingAction>(
    const ServerState& state, std::string_view lr_id, std::string_view catalog, bool marked)>;

/// Installing again replaces the planner; an empty function uninstalls it.
void install_lr_fields_planner(FieldsPlanner planner);
void install_rewrite_replanner(RewriteReplanner planner);

/// The installed planners (empty functions while missing).
FieldsPlanner lr_fields_planner();
RewriteReplanner rewrite_replanner();

} // namespace server
