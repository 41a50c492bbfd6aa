// The species the user settled on a photo (validated or overridden detections).
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server::stacks {

/// The distinct non-null `validated_species` of the photo's validated or overridden
/// detections; empty when the statement fails.
std::set<std::string> settled_species_of(db::Connection& conn, std::string_view lr_id);

} // namespace server::stacks
