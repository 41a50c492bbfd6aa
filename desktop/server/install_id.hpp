// This installation's id, made once at first start and kept in the settings.
#pragma once

#include "core/common/result.hpp"
#include "core/db/duckdb_connection.hpp"

#include <string>

namespace server::v1 {

/// The setting "install_id"; when it is empty, a random 128-bit id in the 8-4-4-4-12 hexadecimal
/// form is made, stored and returned. Fails with the database error when it cannot be stored
/// (the id is then not kept, so the next call makes another).
Result<std::string> install_id(db::Connection& conn);

} // namespace server::v1
