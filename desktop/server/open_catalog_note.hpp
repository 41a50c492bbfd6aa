// What the Lightroom plug-in reports about the catalog it runs in.
#pragma once

#include <optional>
#include <string_view>

namespace server {

class ServerState;

/// Records `name` as the open Lightroom catalog and `path`, when given and naming a readable
/// ".lrcat" file, as its path (a refused path is logged with its control characters escaped and
/// the name kept without a path). The name "unknown" records nothing and gives false; otherwise
/// true.
bool note_open_catalog(const ServerState& state, std::string_view name,
                       std::optional<std::string_view> path);

} // namespace server
