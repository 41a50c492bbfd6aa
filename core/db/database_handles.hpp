// The database part of the shared server state: one data generation, the read pool, the
// interactive read pool and the writer, built in that order from the opened connection.
#pragma once

#include "core/common/result.hpp"
#include "core/db/data_gen.hpp"
#include "core/db/read_pool.hpp"
#include "core/db/writer_db.hpp"

#include <memory>

namespace db {

struct DatabaseHandles {
    std::shared_ptr<DataGen> data_gen;
    ReadPool read_pool;
    ReadPool interactive_pool;
    WriterDb writer;
};

/// Connections kept apart for the user's own edits and lookups.
inline constexpr std::size_t interactive_pool_size = 4;

/// Builds the generation for `conn`, the read pool (`default_read_pool_size()` connections),
/// the interactive pool, then the writer, which takes `conn` over. Fails with the pool's error,
/// prefixed "wrenlo: failed to open read connections: " or "wrenlo: failed to open interactive
/// read connections: ".
Result<DatabaseHandles> build_database_handles(Connection conn);

} // namespace db
