// par_consume: every chunk reaches one worker; a failing worker stops the reading.
#include "desktop/home/home_index/streaming.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>

namespace streaming_test {
using server::home_index::par_consume;
using server::home_index::prepare_streamed;

// The database handle ends with this function, so the returned connection has to keep the
// in-memory database alive by itself.
db::Connection memory_connection() {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    return std::move(*db::Connection::connect(*database));
}

// Adds up rows and values over all workers: a lost or repeated chunk would change the totals.
TEST(ParConsume, EveryRowReachesExactlyOneWorker) {
    auto conn = memory_connection();
    auto prepared = prepare_streamed(conn, "SELECT r FROM range(100000) t(r)");
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->schema, std::vector<db::ColumnType>{db::ColumnType::i64});
    auto stream = db::execute_streaming(prepared->statement);
    ASSERT_TRUE(stream);
    // Each worker adds to its own Sum, so the consumer needs no lock; the parts are merged after
    // all have finished.
    struct Sum {
        std::int64_t sum = 0;
        std::size_t rows = 0;
    };
    auto parts = par_consume<Sum>(
        4, *stream, [] { return Sum{}; },
        [](Sum& part, const db::Chunk& chunk) -> Result<void> {
            for (std::size_t r = 0; r < chunk.rows(); ++r) part.sum += *(*chunk.column(0))->int64(r);
            part.rows += chunk.rows();
            return {};
        });
    ASSERT_TRUE(parts);
    // One part per worker, including a worker that may have received no chunk.
    ASSERT_EQ(parts->size(), 4u);
    Sum total;
    for (const Sum& p : *parts) {
        total.sum += p.sum;
        total.rows += p.rows;
    }
    EXPECT_EQ(total.rows, 100000u);
    // The sum of 0 to 99999 is 4999950000, beyond 32 bits, hence the 64-bit start value. It also
    // catches a repeated chunk that makes up for a lost one of the same size.
    EXPECT_EQ(total.sum, std::int64_t{100000} * 99999 / 2);
}

// Both workers refuse whatever chunk they get, so nobody is left to consume the rest. The call
// still has to return, and with the worker's own error.
TEST(ParConsume, FailingWorkersStopTheStream) {
    auto conn = memory_connection();
    auto prepared = prepare_streamed(conn, "SELECT r FROM range(1000000) t(r)");
    auto stream = db::execute_streaming(prepared->statement);
    ASSERT_TRUE(stream);
    auto parts = par_consume<int>(
        2, *stream, [] { return 0; },
        [](int&, const db::Chunk&) -> Result<void> { return fail(Errc::internal, "bad chunk"); });
    ASSERT_FALSE(parts);
    EXPECT_EQ(parts.error().message, "bad chunk");
}

// The reader gives eight fixed slots, whatever the length of the list.
TEST(ColumnReaders, ListOfTextsKeepsTheFirstEight) {
    auto conn = memory_connection();
    // A list that is too long, one with a NULL inside and a list that is NULL itself; ORDER BY
    // fixes them as rows 0, 1 and 2.
    auto statement = conn.prepare(
        "SELECT * FROM (VALUES (1, ['a','b','c','d','e','f','g','h','i','j']), (2, ['x', NULL, "
        "'z']), (3, NULL)) t(k, l) ORDER BY k");
    auto stream = db::execute_streaming(*statement);
    ASSERT_TRUE(stream);
    auto chunk = stream->next();
    ASSERT_TRUE(chunk && *chunk);
    // Refers into the chunk, which must stay alive while the column is read.
    const db::ColumnView& list = **(*chunk)->column(1);
    using server::home_index::C;
    auto ten = C::list_strs(list, 0);
    EXPECT_EQ(ten[0], "a");
    EXPECT_EQ(ten[7], "h");
    auto three = C::list_strs(list, 1);
    EXPECT_EQ(three[0], "x");
    // A NULL entry keeps its place: "z" stays in slot 2 and does not move up.
    EXPECT_FALSE(three[1]);
    EXPECT_EQ(three[2], "z");
    for (int k = 3; k < 8; ++k) EXPECT_FALSE(three[k]);
    // A NULL list reads as eight empty slots, not as an error.
    for (const auto& slot : C::list_strs(list, 2)) EXPECT_FALSE(slot);
    EXPECT_FALSE(C::list_strs(**(*chunk)->column(0), 0)[0]); // not a list
}

} // namespace streaming_test
