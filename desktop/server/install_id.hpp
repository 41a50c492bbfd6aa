// This installation's id, made once at first start and kept in the settings.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <string>

namespace server {
class ServerState;
} // namespace server

namespace server::v1 {

/// The setting "install_id"; when it is empty, a random 128-bit id in the 8-4-4-4-12 hexadecimal
/// form is made, stored and returned. Fails with the database error when it cannot be stored
/// (the id is then not kept, so the next call makes another).
Result<std::string> install_id(db::Connection& conn);

/// The stored id read through a read connection; only when none is stored yet, `install_id` under
/// the writer lock. Empty for a frame-only state or when no id could be read nor stored.
std::string install_id_of(const ServerState& state);

} // namespace server::v1
