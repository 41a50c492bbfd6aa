// Starting a Lightroom batch that the plug-in feeds, and asking Lightroom to open a catalog.
#pragma once

#include "core/lrcat/scope.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>

namespace server {

class ServerState;

/// Resets the batch state to a running "lr" batch over the catalog Lightroom has open, arms the
/// photo ids the selection covers and queues the plug-in's "analyze_catalog" action with
/// `work` as its scope. Blocking (counts and reads the catalog).
void start_lr_batch(const ServerState& state, const std::string& work,
                    const lrcat::LrSelection& selection);

/// Has Lightroom open the catalog at `path` unless it is already open: the outcome object
/// {"ok", "path", and "already_open" or "error"}. A silent plug-in of a running Lightroom is not
/// closed when `spare_busy_lr` is set and its catalog is the same or unknown. Blocking.
nlohmann::json open_catalog_path_as(const ServerState& state, const std::string& path,
                                    bool spare_busy_lr);

} // namespace server
