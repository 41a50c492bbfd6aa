// This installation's id, made once at first start and kept in the settings.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <string>

namespace server {
class ServerState;

/// The setting "install_id" as stored (any text that is not empty); when it is empty, a random
/// version-4 UUID in lower-case 8-4-4-4-12 form is made, stored and returned. A failed store is
/// written to the durable log and the new id is still returned (it is then not kept, so the
/// next call makes another). Never fails.
std::string install_id(db::Connection& conn);

/// A new random version-4 UUID text (36 characters, "4" at index 14, one of "89ab" at 19).
std::string random_install_id();

/// The stored id read through a read connection; only when none is stored yet, `install_id` under
/// the writer lock. Empty only for a frame-only state (no database).
std::string install_id_of(const ServerState& state);

} // namespace server
