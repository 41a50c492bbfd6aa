// Standard-error lines kept in a thread's batch: order, whole lines, and nothing left unwritten.
#include "desktop/server/console.hpp"

#include "desktop/tests/server/stderr_file.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>

namespace {

using server::StderrBatch;
using server::stderr_line;

TEST(StderrBatch, KeepsLinesUntilFlushedThenWritesThemInOrder) {
    server_tests::StderrFile err;
    {
        const StderrBatch batch;
        stderr_line("first");
        {
            const StderrBatch nested;
            stderr_line("second");
        }
        stderr_line("third");
    }
    EXPECT_EQ(err.text(), "");
    EXPECT_TRUE(server::stderr_batch_waiting());
    server::flush_stderr_batch();
    EXPECT_EQ(err.text(), "first\nsecond\nthird\n");
    EXPECT_FALSE(server::stderr_batch_waiting());
}

TEST(StderrBatch, ALineOutsideABatchComesAfterTheKeptOnes) {
    server_tests::StderrFile err;
    {
        const StderrBatch batch;
        stderr_line("kept");
    }
    stderr_line("direct");
    EXPECT_EQ(err.text(), "kept\ndirect\n");
    EXPECT_FALSE(server::stderr_batch_waiting());
}

TEST(StderrBatch, GoesOutInWholeLinesBeforeOutgrowingAPipeWrite) {
    server_tests::StderrFile err;
    const std::string line(99, 'x');
    const std::string long_line(PIPE_BUF + 10, 'y');
    {
        const StderrBatch batch;
        for (int i = 0; i < 100; ++i)
            stderr_line(line);
        const std::string early = err.text();
        // Whole lines only, at most a pipe write each time, some already out.
        EXPECT_FALSE(early.empty());
        EXPECT_EQ(early.size() % 100, 0u);
        EXPECT_LT(early.size(), 100u * 100u);
        // A line too long for a batch is written at once, after the kept ones.
        stderr_line(long_line);
        EXPECT_FALSE(server::stderr_batch_waiting());
    }
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += line + "\n";
    EXPECT_EQ(err.text(), expected + long_line + "\n");
}

TEST(StderrBatch, AThreadThatEndsLeavesNothingUnwritten) {
    server_tests::StderrFile err;
    std::thread([] {
        const StderrBatch batch;
        stderr_line("from a thread that ends");
    }).join();
    EXPECT_EQ(err.text(), "from a thread that ends\n");
}

} // namespace
