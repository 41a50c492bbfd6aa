// The DuckDB settings of the tests' tiny databases.
#pragma once

#include "core/db/duckdb_connection.hpp"

namespace testing_support {

/// One thread, so that a statement over a few rows runs in the caller instead of being
/// scheduled across a pool of workers (one per core, all competing on a busy test machine).
inline db::EngineConfig small_db_config() {
    return {{"threads", "1"}};
}

/// `small_db_config` for an own open.
inline db::OpenOptions small_db_options() {
    db::OpenOptions options;
    options.config = small_db_config();
    return options;
}

} // namespace testing_support
