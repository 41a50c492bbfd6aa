// The photos that carry a live phone observation, read at start into the phone link's state.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <set>
#include <string>

namespace server {

/// The `photo_lr_id` of every phone observation that has one and is not deleted; empty when
/// the table cannot be read.
std::set<std::string, std::less<>> observed_photos(db::Connection& conn);

} // namespace server
