// Taking a whole photo source out: its photos and their detections, its sessions, its
// registry row and side rows, its parked photos and backlog, then its thumbnail files, with
// the steps published through `RemovalProgress`.
#pragma once

#include "core/common/result.hpp"
#include "desktop/sources/photo_removal.hpp"

#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// Removes catalog `name` on the calling (blocking) thread under `removal_gate` and the
/// writer. Only the catalog's own photos and their detections go, and all its sessions;
/// another catalog's photo filed in one of them stays with its boxes and loses the session id,
/// and detections of other photos carrying a removed session's id lose that id. Returns the photos
/// and detections removed, or the failing step's error (steps done before stay done).
Result<Removed> remove_catalog_blocking(const ServerState& state, std::string_view name);

/// The side rows of a removed catalog: skips, coverage, scan summary, live marks, parked
/// photos and exclusions, collections, orphaned file-sync rows and the keyword backlog. A
/// failing deletion is logged with its label and the next one runs.
void remove_catalog_rows_reporting(db::Connection& conn, std::string_view name);

} // namespace server
