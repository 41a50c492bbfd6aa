// The writer-preferring gate: a writer waiting behind overlapping readers gets in.
#include "desktop/rt/writer_first_mutex.hpp"

#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Two readers whose holds always overlap (one enters before the other leaves) never leave the
// gate free; the writer still gets it, and the readers go on once it left.
TEST(WriterFirstMutex, WaitingWriterGetsInBetweenOverlappingReaders) {
    rt::WriterFirstMutex gate;
    std::atomic<bool> stop{false};
    std::atomic<int> reads_after_write{0};
    std::atomic<bool> written{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&] {
            while (!stop.load()) {
                std::shared_lock hold(gate);
                // The read lock is held for one query's time, so the readers overlap each
                // other and the writer always finds the lock taken.
                std::this_thread::sleep_for(2ms);
                ++reads;
                if (written.load()) ++reads_after_write;
            }
        });
    // Both readers are going round before the writer comes.
    EXPECT_TRUE(testing_support::wait_until([&] { return reads.load() >= 4; }));
    for (int step = 0; step < 20; ++step) {
        std::unique_lock write(gate); // a scan step
        EXPECT_FALSE(gate.try_lock_shared());
        written = true;
    }
    // Readers get the lock again after the writes (bounded: a starved reader fails the test).
    EXPECT_TRUE(testing_support::wait_until([&] { return reads_after_write.load() >= 4; }));
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
}

TEST(WriterFirstMutex, TryLocksFollowTheHolders) {
    rt::WriterFirstMutex gate;
    ASSERT_TRUE(gate.try_lock_shared());
    EXPECT_TRUE(gate.try_lock_shared()); // readers share
    EXPECT_FALSE(gate.try_lock());
    gate.unlock_shared();
    gate.unlock_shared();
    ASSERT_TRUE(gate.try_lock());
    EXPECT_FALSE(gate.try_lock_shared());
    EXPECT_FALSE(gate.try_lock());
    gate.unlock();

    // A writer waiting behind a reader turns new readers away until it has been in.
    gate.lock_shared();
    std::atomic<bool> in{false};
    std::thread writer([&] {
        std::unique_lock write(gate);
        in = true;
    });
    // The writer cannot get in while this reader holds on: a refused reader means it waits.
    const bool writer_waits = testing_support::wait_until([&] {
        if (!gate.try_lock_shared()) return true;
        gate.unlock_shared();
        return false;
    });
    gate.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_waits) << "new readers still got in while the writer waited";
    EXPECT_TRUE(in.load());
    EXPECT_TRUE(gate.try_lock_shared());
    gate.unlock_shared();
}

} // namespace
