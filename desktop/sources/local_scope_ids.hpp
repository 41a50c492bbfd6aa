// The photos of a folder source that lie inside given import scope entries.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ServerState;

/// Nothing when no catalog is called `catalog` or it is not a folder source; else the `lr_id`s
/// of its photos whose `rel_dir` lies inside `entries` (every photo when no entry names a
/// folder). A failed query gives an empty set. Holds one pooled reader for its one query.
std::optional<std::set<std::string>> local_scope_ids(const ServerState& state,
                                                     std::string_view catalog,
                                                     const std::vector<std::string>& entries);

} // namespace server
