// A photo's stored place as metadata write-back reads it.
#pragma once

#include "core/metadata_sync/location.hpp"

#include <string_view>

namespace db {
class Connection;
} // namespace db

namespace server {

/// The photo's `LocationFacts` from its `images` row (hand-set: `location_manual` and no trip;
/// coarse: accuracy exactly 500000 m). Every member empty or false when there is no such row
/// or the read fails; never fails.
metadata_sync::LocationFacts location_facts_on(db::Connection& conn, std::string_view lr_id);

} // namespace server
