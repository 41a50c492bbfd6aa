// Transaction guard: a failing statement rolls everything back at once and the writer goes on.
#include "core/db/transaction.hpp"
#include "core/db/writer_db.hpp"

#include <gtest/gtest.h>

namespace {

// Runs transactions on an in-memory table through a locked writer, then counts the rows left to
// tell commit from rollback. The primary key on `id` supplies the failing statement. Each step
// sits in its own block because `rows()` takes the writer's lock itself, so the guard of the step
// before must be gone by then.
struct Fixture {
    db::WriterDb writer;
    static Fixture make() {
        auto database = db::Database::open_memory();
        EXPECT_TRUE(database);
        auto conn = db::Connection::connect(*database);
        EXPECT_TRUE(conn);
        EXPECT_TRUE(conn->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR)"));
        return Fixture{db::WriterDb(std::move(*conn), std::make_shared<db::DataGen>(std::nullopt))};
    }
    // Gives -1 when the query fails, which no expected count equals.
    std::int64_t rows() {
        auto w = writer.lock();
        auto r = w->query("SELECT count(*) FROM t");
        EXPECT_TRUE(r);
        return r ? r->get_int64(0, 0).value_or(-1) : -1;
    }
};

TEST(Transaction, FailingStatementLeavesNoPartialRowsAndTheWriterGoesOn) {
    auto f = Fixture::make();
    {
        auto w = f.writer.lock();
        auto tx = db::Transaction::begin(*w);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->execute("INSERT INTO t VALUES (?, ?)", {1, "a"}));
        // Reuses id 1 from the row just inserted, so the key refuses it and the first row has to
        // go too: the count afterwards is 0.
        auto dup = tx->execute("INSERT INTO t VALUES (?, ?)", {1, "again"});
        ASSERT_FALSE(dup);
        EXPECT_NE(dup.error().message.find("PRIMARY KEY"), std::string::npos)
            << dup.error().message;
        EXPECT_FALSE(tx->active());
        // Later statements of the ended transaction do not run, and commit reports it.
        auto later = tx->execute("INSERT INTO t VALUES (?, ?)", {2, "b"});
        ASSERT_FALSE(later);
        EXPECT_EQ(later.error().code, Errc::conflict);
        EXPECT_FALSE(tx->commit());
    }
    EXPECT_EQ(f.rows(), 0);
    {
        auto w = f.writer.lock();
        // Succeeds only if the failure above also ended the transaction on the connection, not
        // just in the guard object.
        ASSERT_TRUE(w->execute("INSERT INTO t VALUES (?, ?)",
                               {3, "c"})); // not inside an aborted transaction
    }
    EXPECT_EQ(f.rows(), 1);
}

TEST(Transaction, CommitKeepsAndDestructionRollsBack) {
    auto f = Fixture::make();
    {
        auto w = f.writer.lock();
        auto tx = db::Transaction::begin(*w);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->execute("INSERT INTO t VALUES (?, ?)", {1, "kept"}));
        ASSERT_TRUE(tx->commit());
    }
    {
        auto w = f.writer.lock();
        // Declared after the lock guard and so destroyed before it: the rollback runs while the
        // writer is still held.
        auto tx = db::Transaction::begin(*w);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(
            tx->exec("INSERT INTO t VALUES (2, 'dropped'); INSERT INTO t VALUES (3, 'dropped')"));
    } // never committed
    // Only id 1 from the committed block remains; ids 2 and 3 are gone.
    EXPECT_EQ(f.rows(), 1);
    {
        auto w = f.writer.lock();
        auto tx = db::Transaction::begin(*w); // a new transaction can begin: none is left open
        ASSERT_TRUE(tx) << tx.error().message;
    }
}

} // namespace
