// A statement with its bind values, as the views hand their statements to the benchmarks.
#pragma once

#include "core/db/duckdb_connection.hpp"

#include <string>
#include <vector>

namespace server {

/// A statement with its bind values in placeholder order.
struct BoundSql {
    std::string sql;
    std::vector<db::Param> binds;
};

} // namespace server
