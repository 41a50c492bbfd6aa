// A migrated in-memory store for the home-index tests, with the library generator at hand.
#pragma once

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/detection_store.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace home_store {

/// A fresh migrated store in memory; throws when it cannot be made (a broken test set-up).
inline db::Connection migrated_store() {
    auto database = db::Database::open_memory();
    if (!database) throw std::runtime_error(database.error().message);
    auto conn = db::Connection::connect(*database);
    if (!conn) throw std::runtime_error(conn.error().message);
    if (auto done = database_migrations::run_migrations(*conn); !done)
        throw std::runtime_error(done.error().message);
    return std::move(*conn);
}

/// Runs one statement; a failure fails the test.
inline void run(db::Connection& conn, const std::string& sql) {
    auto done = conn.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

} // namespace home_store
