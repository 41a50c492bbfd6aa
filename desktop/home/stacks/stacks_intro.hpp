// Whether the page should introduce burst stacks, from the stacks switch and the settings table.
#pragma once

#include "core/db/duckdb_connection.hpp"

namespace server::stacks {

/// False when stacks are off (`enabled`, the in-memory switch), false once "stacks_enabled" holds
/// any stored value (the user chose), else true unless "stacks_intro_seen" is exactly "1". An
/// unreadable setting reads as absent. Never fails.
bool stacks_intro_due(db::Connection& conn, bool enabled);

} // namespace server::stacks
