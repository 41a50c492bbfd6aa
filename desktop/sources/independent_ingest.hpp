// Loose ("independent") photo files dropped on the page: the batch run that ingests them into
// the "__independent_files__" catalog, and the small lookups the folder scan shares.
#pragma once

#include "core/source_scan/plan.hpp"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {

class ServerState;

/// The items of supported photo paths whose metadata can be read (links followed), in order:
/// "if:" identifier from path, time and size, empty folder, identity 0. Never fails.
std::vector<source_scan::IngestItem> independent_items(const std::vector<std::string>& paths);

/// The `lr_id`s of every loose photo; any error gives the empty set.
std::set<std::string> known_independent_ids(db::Connection& conn);

/// Stored loose photos by their path (a later row of one path wins); any error gives none.
std::map<std::string, source_scan::KnownFile> independent_rows_by_path(db::Connection& conn);

/// Runs one loose-file job on the calling thread (a blocking worker): logs unsupported paths,
/// drops unchanged files, re-reads files changed in place under their old identifier, and
/// ingests the new ones on worker threads under one "independent_drop" session (deleted again
/// when nothing was stored). Owns `BatchState` while it carries the run's generation.
void run_independent_ingest(const ServerState& state, const std::vector<std::string>& paths);

} // namespace server
