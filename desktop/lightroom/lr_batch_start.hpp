// Starting a Lightroom batch that the plug-in feeds, and asking Lightroom to open a catalog.
#pragma once

#include "core/common/result.hpp"
#include "core/lrcat/scope.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace server {

class ServerState;
struct AppState;

/// Resets the batch state to a running "lr" batch over the catalog Lightroom has open, arms the
/// photo ids the selection covers and queues the plug-in's "analyze_catalog" action with
/// `work` as its scope. Blocking (counts and reads the catalog).
void start_lr_batch(const ServerState& state, const std::string& work,
                    const lrcat::LrSelection& selection);

/// Has Lightroom open the catalog at `path` unless it is already open. Answers (keys sorted):
/// {"error": "not_a_catalog", "ok": false, "path"} for a path that names no catalog file;
/// {"already_open": true, "ok": true, "path"} when the plug-in is connected on that file;
/// {"error": "lr_busy_same_catalog" | "lr_busy_unknown_catalog", "ok": false, "path"} when a
/// running Lightroom's plug-in stays silent through the wait (40 × 300 ms on the host's
/// sleeper), `spare_busy_lr` is set and its last reported catalog is the same or unknown;
/// {"error": "lr_close_blocked", "ok": false} when Lightroom would not close;
/// {"detail", "error": "lr_open_failed", "ok": false} when the host could not switch;
/// {"ok": true, "path"} once the host switched. Lines go to the "[open-in-lr]" log. Blocking.
nlohmann::json open_catalog_path_as(const ServerState& state, const std::string& path,
                                    bool spare_busy_lr);

/// `open_catalog_path_as`'s answer, with the host's own failure when the switch failed.
struct CatalogOpenOutcome {
    nlohmann::json answer;
    std::optional<Error> switch_failure;
};

/// `open_catalog_path_as`, keeping the host's failure (an Errc::unsupported one is this build
/// refusing, not the path). Blocking.
CatalogOpenOutcome open_catalog_path(const ServerState& state, const std::string& path,
                                     bool spare_busy_lr);

/// Clears the batch's Lightroom recovery and recycling marks under the batch lock.
void clear_lr_restart_flags(const ServerState& state);
void clear_lr_restart_flags(AppState& app);

} // namespace server
