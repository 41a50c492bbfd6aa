// Construction order of the database handles: generation, pools, writer.
#include "core/db/database_handles.hpp"

namespace db {

// Builds one generation tracker and shares it with both read pools and the writer, so they all
// work with the same counter. The first pool that fails to open ends the build with its error.
Result<DatabaseHandles> build_database_handles(Connection conn) {
    auto gen = DataGen::for_connection(conn);
    auto read_pool = ReadPool::open(conn, default_read_pool_size(), gen);
    if (!read_pool)
        return fail(read_pool.error().code,
                    "wrenlo: failed to open read connections: " + read_pool.error().message);
    auto interactive = ReadPool::open(conn, interactive_pool_size, gen);
    if (!interactive)
        return fail(interactive.error().code,
                    "wrenlo: failed to open interactive read connections: " +
                        interactive.error().message);
    // Must come last: both pools open from conn, which is moved away here.
    WriterDb writer(std::move(conn), gen);
    return DatabaseHandles{std::move(gen), std::move(*read_pool), std::move(*interactive),
                           std::move(writer)};
}

} // namespace db
