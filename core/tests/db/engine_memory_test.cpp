// The engine's freed pages handed back to the system: available with the engine the program
// ships, and harmless to the results being read while it happens.
#include "core/db/engine_memory.hpp"

#include "core/db/chunk_stream.hpp"
#include "core/db/duckdb_connection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

using Rows = std::vector<std::pair<std::int64_t, std::string>>;

// The rows of a sorted stream read whole, the freed memory released after every `every`-th
// chunk (never for 0) and once more, by a second statement's run, halfway.
Rows sorted_rows(db::Connection& conn, db::Connection& other, std::size_t every) {
    Rows rows;
    auto statement = conn.prepare("SELECT id, name FROM t ORDER BY name DESC, id");
    EXPECT_TRUE(statement) << statement.error().message;
    if (!statement) return rows;
    auto stream = db::execute_streaming(*statement);
    EXPECT_TRUE(stream) << stream.error().message;
    if (!stream) return rows;
    std::size_t chunks = 0;
    auto read = db::for_each_chunk(*stream, [&](const db::Chunk& chunk, const auto& columns) {
        for (std::size_t r = 0; r < chunk.rows(); ++r)
            rows.emplace_back(columns[0]->int64(r).value_or(-1),
                              std::string(columns[1]->text(r).value_or("NULL")));
        ++chunks;
        if (every > 0 && chunks == 3) {
            // Another statement sorts and frees its memory while this one is being read.
            EXPECT_TRUE(other.query("SELECT count(*) FROM (SELECT name FROM t ORDER BY name)"));
            EXPECT_TRUE(db::release_freed_engine_memory());
        }
        if (every > 0 && chunks % every == 0) EXPECT_TRUE(db::release_freed_engine_memory());
    });
    EXPECT_TRUE(read) << read.error().message;
    return rows;
}

TEST(EngineMemory, ASortedStreamReadsTheSameRowsAcrossReleases) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    auto other = db::Connection::connect(*database);
    ASSERT_TRUE(conn && other);
    // Texts longer than the engine keeps inline, so that the sort holds them on its own pages.
    ASSERT_TRUE(conn->exec("CREATE TABLE t AS SELECT range AS id, md5((range % 9000)::VARCHAR) "
                           "|| repeat('x', (range % 37)::INTEGER) AS name FROM range(60000)"));
    const Rows alone = sorted_rows(*conn, *other, 0);
    ASSERT_EQ(alone.size(), 60000u);
    EXPECT_EQ(alone.front(), Rows::value_type(19126, "ffeed84c7cb1ae7bf4ec4bd78275bb98" +
                                                          std::string(34, 'x')));
    EXPECT_EQ(alone.back(), Rows::value_type(41329, "00003e3b9e5336685200ae85d21b4f5e"));
    for (const std::size_t every : {1u, 2u, 7u}) {
        SCOPED_TRACE(every);
        EXPECT_EQ(sorted_rows(*conn, *other, every), alone);
    }
    // Inside one read transaction, between two statements, as a long list is read in parts.
    ASSERT_TRUE(conn->exec("BEGIN TRANSACTION"));
    const Rows first = sorted_rows(*conn, *other, 0);
    EXPECT_TRUE(db::release_freed_engine_memory());
    EXPECT_EQ(sorted_rows(*conn, *other, 0), first);
    ASSERT_TRUE(conn->exec("ROLLBACK"));
    EXPECT_EQ(first, alone);
}

} // namespace
