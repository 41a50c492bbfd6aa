// A migrated in-memory store for the home-index tests, with the library generator at hand.
#pragma once

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace home_store {

/// A fresh migrated store in memory; throws when it cannot be made (a broken test set-up).
inline db::Connection migrated_store() {
    auto conn = testing_support::connect_migrated_memory();
    if (!conn) throw std::runtime_error(conn.error().message);
    return std::move(*conn);
}

/// Runs one statement; a failure fails the test.
inline void run(db::Connection& conn, const std::string& sql) {
    auto done = conn.execute(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

} // namespace home_store
