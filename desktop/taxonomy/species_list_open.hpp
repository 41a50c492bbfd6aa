// The species list (taxonomy.duckdb) opened after start-up or again after it: where it is looked
// for, the checks it must pass, and POST "/taxonomy/reopen", which finds a file placed by hand
// without a restart.
#pragma once

#include "desktop/server/request.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace server {

class ServerState;

/// How one look for the species list ended.
enum class SpeciesListOutcome {
    AlreadyOpen, ///< the state held one: nothing was opened
    Opened,      ///< a file passed the checks and is now the state's taxonomy
    Absent,      ///< no file at any of the paths
    Unreadable,  ///< a file is there but cannot be opened (`reason` says why)
};

struct SpeciesListLook {
    SpeciesListOutcome outcome = SpeciesListOutcome::Absent;
    std::optional<std::string> reason;
};

/// The paths looked at, in order: "taxonomy.duckdb" in the shell's resources folder (when known),
/// then in the resources root, the folder the page names for a file placed by hand.
std::vector<std::filesystem::path>
species_list_paths(const std::optional<std::filesystem::path>& shell_resources);

/// The resources root as the user would type it ("~/..." under the home).
std::string species_list_folder_as_typed();

/// Opens the first of `paths` that exists, with the start-up checks and their log lines (an
/// unreadable file is logged and the next path is tried; one without some required tables is
/// still used), and hands it to `ServerState::set_taxonomy`. The taxonomy slot is looked at under
/// its lock first: a state that holds one keeps it. Never fails.
SpeciesListLook open_species_list(const ServerState& state,
                                  const std::vector<std::filesystem::path>& paths);

/// 200 {"taxonomyReady": bool, "outcome": "alreadyOpen"|"opened"|"absent"|"unreadable",
/// "folder": the resources root as typed, "reason": text|null}. A species list opened here wakes
/// the model loaders, since the species model reads it too. Never an error status.
Result<Response> handle_taxonomy_reopen(ServerState& state, const Request& request);

} // namespace server
