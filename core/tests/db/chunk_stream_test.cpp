// Streamed result chunks: typed views, NULLs, lists, long texts and fetch failures.
#include "core/db/chunk_stream.hpp"

#include <gtest/gtest.h>

namespace chunk_stream_test {

db::Connection memory_connection() {
    auto database = db::Database::open_memory();
    return std::move(*db::Connection::connect(*database));
}

TEST(ChunkStream, TypedColumnsAndNulls) {
    auto conn = memory_connection();
    auto statement = conn.prepare(
        "SELECT 7::INTEGER, 8::BIGINT, 1.5::FLOAT, 2.5::DOUBLE, true, 'short', "
        "'a text longer than twelve bytes', ['a', NULL, 'c'], NULL::VARCHAR, 1.5::DECIMAL(4,2)");
    ASSERT_TRUE(statement);
    auto stream = db::execute_streaming(*statement);
    ASSERT_TRUE(stream) << stream.error().message;
    using T = db::ColumnType;
    EXPECT_EQ(stream->schema(), (std::vector<T>{T::i32, T::i64, T::f32, T::f64, T::boolean,
                                                T::varchar, T::varchar, T::list, T::varchar,
                                                T::other}));
    auto chunk = stream->next();
    ASSERT_TRUE(chunk && *chunk);
    const db::Chunk& c = **chunk;
    ASSERT_EQ(c.rows(), 1u);
    EXPECT_EQ((*c.column(0))->int64(0), 7);
    EXPECT_EQ((*c.column(1))->int32(0), 8);
    EXPECT_EQ((*c.column(2))->f64(0), 1.5);
    EXPECT_EQ((*c.column(3))->f64(0), 2.5);
    EXPECT_EQ((*c.column(4))->boolean(0), true);
    EXPECT_EQ((*c.column(5))->text(0), "short");
    EXPECT_EQ((*c.column(6))->text(0), "a text longer than twelve bytes");
    auto list = (*c.column(7))->list(0);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->length, 3u);
    const db::ColumnView& child = (*c.column(7))->child();
    EXPECT_EQ(child.text(list->offset), "a");
    EXPECT_FALSE(child.text(list->offset + 1));
    EXPECT_EQ(child.text(list->offset + 2), "c");
    EXPECT_FALSE((*c.column(8))->text(0));
    EXPECT_FALSE((*c.column(9))->f64(0)); // unread type reads as NULL
    EXPECT_FALSE(c.column(10));
    auto end = stream->next();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
}

TEST(ChunkStream, ManyChunksAndALateFailure) {
    auto conn = memory_connection();
    auto ok = conn.prepare("SELECT r FROM range(10000) t(r)");
    auto stream = db::execute_streaming(*ok);
    ASSERT_TRUE(stream);
    std::size_t rows = 0;
    std::int64_t sum = 0;
    for (;;) {
        auto chunk = stream->next();
        ASSERT_TRUE(chunk);
        if (!*chunk) break;
        for (std::size_t r = 0; r < (*chunk)->rows(); ++r) sum += *(*(*chunk)->column(0))->int64(r);
        rows += (*chunk)->rows();
    }
    EXPECT_EQ(rows, 10000u);
    EXPECT_EQ(sum, 10000 * 9999 / 2);
    // Only a result run whole knows its row count before it is read.
    EXPECT_FALSE(stream->row_count());
    auto whole = db::execute_whole(*ok);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->row_count(), std::optional<std::size_t>(10000));

    auto failing = conn.prepare(
        "SELECT CASE WHEN r < 9000 THEN r ELSE error('late failure') END FROM range(10000) t(r)");
    auto late = db::execute_streaming(*failing);
    std::optional<Error> error;
    if (!late) error = late.error();
    while (!error) {
        auto chunk = late->next();
        if (!chunk) error = chunk.error();
        else if (!*chunk) break;
    }
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find("late failure"), std::string::npos) << error->message;
}

} // namespace chunk_stream_test
