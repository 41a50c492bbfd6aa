// Widening a list of photos to the whole burst stacks they belong to.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace db {
class Connection;
} // namespace db

namespace server {
class ServerState;
} // namespace server

namespace server::stacks {

struct StackIndex;

/// Photos added to a list, each with its eligibility: true when it has as many counted
/// detections as the listed photo(s) it was reached through.
using Expansion = std::map<std::string, bool>;

/// Appends to `lr_ids`, in the order found, the other members of the stacks of its photos
/// (each once, never a photo already listed) and answers them with their eligibility. A later
/// listed photo can turn a flag false, never back to true. Never fails.
Expansion expand_with_index(const StackIndex& index, std::vector<std::string>& lr_ids);

/// `expand_with_index` over the current index at the user's gap; an empty map and the list
/// unchanged when stacks are off or no index is available. Never fails.
Expansion expand_lr_ids(ServerState& state, db::Connection& conn, std::vector<std::string>& lr_ids);

} // namespace server::stacks
