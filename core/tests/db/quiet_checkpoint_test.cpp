// Checkpoints at a quiet moment: only a log that stopped growing, with the writer free.
#include "core/db/quiet_checkpoint.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace {

// Drives `checkpoint_when_quiet` over a log that grows through commits, and reads its yes-or-no
// result, in one test also the log's size, to see whether a checkpoint ran. The `QuietCheckpoint`
// object carries the size noted by one look to the next, so a test passes the same object again,
// and the order of commits and looks decides the answer. Each refusal is set up so that only one
// cause can explain it.
struct FileWriter {
    // Members are destroyed in reverse order, so the writer goes before the folder that holds its
    // file; `file` also needs `dir` initialised first.
    testing_support::TempDir dir;
    std::filesystem::path file = dir.path() / "quiet.duckdb";
    std::optional<db::WriterDb> writer;

    FileWriter() {
        // The log only grows here: no commit folds it by itself.
        auto database = db::Database::open(file, {.config = {{"checkpoint_threshold", "1GB"}}});
        EXPECT_TRUE(database);
        auto conn = db::Connection::connect(*database);
        EXPECT_TRUE(conn);
        EXPECT_TRUE(conn->exec("CREATE TABLE photos (lr_id VARCHAR, note VARCHAR)"));
        writer.emplace(std::move(*conn), std::make_shared<db::DataGen>(std::nullopt));
    }
    // Repeated calls insert the same ids again from 'p0', which works because `photos` has no key.
    // The guard ends with the call, leaving the writer free for the next look.
    void commit(int rows) {
        auto guard = writer->lock();
        ASSERT_TRUE(guard->exec("INSERT INTO photos SELECT 'p' || i, repeat('x', 200) FROM "
                                "range(" + std::to_string(rows) + ") t(i)"));
    }
    std::uintmax_t wal() const {
        std::error_code none;
        const auto size = std::filesystem::file_size(file.string() + ".wal", none);
        // A missing log counts as 0; on an error `file_size` returns the largest value, not a
        // usable size.
        return none ? 0 : size;
    }
};

TEST(QuietCheckpoint, AStillLogIsFoldedAndAGrowingOneIsLeft) {
    FileWriter db;
    db.commit(5000);
    ASSERT_GT(db.wal(), 4096u);
    db::QuietCheckpoint look{.min_wal_bytes = 4096};

    auto first = db::checkpoint_when_quiet(*db.writer, look);
    ASSERT_TRUE(first);
    EXPECT_FALSE(*first) << "the first look only notes the size";

    db.commit(10);
    auto after_a_commit = db::checkpoint_when_quiet(*db.writer, look);
    ASSERT_TRUE(after_a_commit);
    EXPECT_FALSE(*after_a_commit) << "the log grew since the previous look";

    const std::uintmax_t before = db.wal();
    auto quiet = db::checkpoint_when_quiet(*db.writer, look);
    ASSERT_TRUE(quiet);
    EXPECT_TRUE(*quiet);
    EXPECT_LT(db.wal(), before);

    auto guard = db.writer->lock();
    auto rows = guard->query("SELECT count(*) FROM photos");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->get_int64(0, 0), 5010);
}

TEST(QuietCheckpoint, ASmallLogOrABusyWriterIsLeftAlone) {
    FileWriter db;
    db.commit(5000);
    {
        // 1 GiB, while 5000 notes of 200 characters come to about 1 MB. The second look finds a
        // still log, so only the size limit can refuse it.
        db::QuietCheckpoint look{.min_wal_bytes = 1u << 30};
        for (int n = 0; n < 2; ++n) {
            auto done = db::checkpoint_when_quiet(*db.writer, look);
            ASSERT_TRUE(done);
            EXPECT_FALSE(*done) << "look " << n << ": below the size worth folding";
        }
    }
    db::QuietCheckpoint look{.min_wal_bytes = 4096};
    // Notes the size, so that the next refusal cannot come from being a first look.
    ASSERT_TRUE(db::checkpoint_when_quiet(*db.writer, look));
    std::promise<void> held, release;
    std::thread holder([&] {
        auto guard = db.writer->lock();
        held.set_value();
        release.get_future().wait_for(testing_support::kGenerousWait);
    });
    ASSERT_EQ(held.get_future().wait_for(testing_support::kGenerousWait),
              std::future_status::ready);
    auto busy = db::checkpoint_when_quiet(*db.writer, look);
    // Released and joined before the assertions: a failing ASSERT returns, and destroying a thread
    // not yet joined ends the process.
    release.set_value();
    holder.join();
    ASSERT_TRUE(busy);
    EXPECT_FALSE(*busy) << "another caller holds the writer";
    // One look is enough here, as the size noted before the busy look still counts.
    auto free = db::checkpoint_when_quiet(*db.writer, look);
    ASSERT_TRUE(free);
    EXPECT_TRUE(*free);
}

TEST(QuietCheckpoint, AnInMemoryDatabaseHasNoLog) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    db::WriterDb writer(std::move(*conn), std::make_shared<db::DataGen>(std::nullopt));
    db::QuietCheckpoint look{.min_wal_bytes = 0};
    for (int n = 0; n < 2; ++n) {
        auto done = db::checkpoint_when_quiet(writer, look);
        ASSERT_TRUE(done);
        EXPECT_FALSE(*done);
    }
}

} // namespace
