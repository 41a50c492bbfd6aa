// A fresh migrated store in memory for the statistics tests.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <stdexcept>

namespace stats_tests {

/// Throws when the store cannot be made (a broken test set-up).
inline db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

} // namespace stats_tests
