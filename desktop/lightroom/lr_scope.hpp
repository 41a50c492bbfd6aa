// The photo scope of a Lightroom batch: the ids a selection covers, the armed list the plug-in
// fetches by token, and the implicit scope of a catalog (the folders of its known photos).
#pragma once

#include "core/lrcat/scope.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server {

class ServerState;

/// The name Wrenlo's rows of the catalog file at `path` carry: the catalogs row whose path names
/// the same file (so a deduplicated "X (2)" finds its photos), else the file stem ("unknown"
/// when that is not UTF-8). Takes the writer lock briefly.
std::string lr_scope_catalog_name(const ServerState& state, const std::string& path);

/// The photo ids the selection covers in the catalog at `path`, smart-collection members
/// included; sorted, without duplicates; empty on any failure (with a line on stderr). Blocking.
std::vector<std::string> resolve_lr_scope_ids(const ServerState& state, const std::string& path,
                                              const lrcat::LrSelection& selection);

/// Publishes `ids` under a fresh token: (token, count). No ids clears the armed scope and
/// gives ("", 0).
std::pair<std::string, std::uint64_t> arm_lr_scope(const ServerState& state,
                                                   std::vector<std::string> ids);

/// The folder nodes of the catalog's folders that hold photos already known for it; empty (the
/// whole catalog) when none is known or none can be found. Blocking.
lrcat::LrSelection implicit_lr_scope(const ServerState& state, const std::string& catalog);

} // namespace server
