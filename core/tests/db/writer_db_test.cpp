// The writer: arrival-order hand-over, and grouped commits where one failing write takes only
// itself down.
#include "core/db/writer_db.hpp"

#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

db::WriterDb writer_on(const db::Database& database) {
    auto conn = db::Connection::connect(database);
    EXPECT_TRUE(conn);
    EXPECT_TRUE(conn->exec("CREATE TABLE photos (lr_id VARCHAR PRIMARY KEY, width INTEGER "
                           "CHECK (width > 0)); CREATE TABLE journal (lr_id VARCHAR); "
                           "CREATE TABLE noted (lr_id VARCHAR, kind VARCHAR, payload VARCHAR); "
                           "CREATE TABLE done (lr_id VARCHAR CHECK (lr_id <> 'refused'))"));
    return db::WriterDb(std::move(*conn), std::make_shared<db::DataGen>(std::nullopt));
}

db::WriterDb make_writer() {
    auto database = db::Database::open_memory();
    EXPECT_TRUE(database);
    return writer_on(*database);
}

std::string texts(db::WriterDb& writer, const std::string& sql) {
    auto guard = writer.lock();
    auto rows = guard->query(sql);
    EXPECT_TRUE(rows) << sql;
    std::string joined;
    for (std::size_t r = 0; rows && r < rows->row_count(); ++r)
        joined += (r ? "," : "") + rows->get_text(r, 0).value_or("?");
    return joined;
}

/// Waits until `ready` holds: the threads under test have queued; a failure of the test when
/// they never do.
template <class Ready> void expect_queued(Ready ready) {
    EXPECT_TRUE(testing_support::wait_until(ready)) << "the threads under test never queued";
}

/// Queues every write while the writer is held, so that they share one group; each succeeds.
void write_as_one_group(db::WriterDb& writer, const std::vector<db::GroupedWrite>& writes) {
    std::vector<std::thread> threads;
    {
        auto held = writer.lock();
        for (std::size_t i = 0; i < writes.size(); ++i) {
            threads.emplace_back([&, i] { EXPECT_TRUE(writer.write_grouped(writes[i])); });
            expect_queued([&] { return writer.grouped_waiting() == i + 1; });
        }
    }
    for (auto& t : threads)
        t.join();
}

/// How often the group journal ran, and the notes it was given.
std::atomic<int> recorder_calls{0};

void record_noted(db::Connection& conn, std::span<const db::ChangeNote> notes) {
    ++recorder_calls;
    for (const db::ChangeNote& note : notes)
        EXPECT_TRUE(conn.execute("INSERT INTO noted VALUES (?, ?, ?)",
                                 {note.lr_id, note.kind, note.payload}));
}

constexpr db::GroupedRows done_rows{"INSERT INTO done (lr_id) VALUES", "", 1};

/// One photo's write: its row, then its journal line after the commit.
db::GroupedWrite photo_write(std::string lr_id, int width, bool checked) {
    db::GroupedWrite write;
    if (checked)
        write.check = [width](db::Connection&) -> Result<void> {
            if (width <= 0) return std::unexpected(Error{Errc::invalid_argument, "no width"});
            return {};
        };
    write.write = [lr_id, width](db::Connection& conn) -> Result<void> {
        auto done = conn.execute("INSERT INTO photos VALUES (?, ?)", {lr_id, width});
        if (!done) return std::unexpected(done.error());
        return {};
    };
    write.after_commit = [lr_id](db::Connection& conn) {
        EXPECT_TRUE(conn.execute("INSERT INTO journal VALUES (?)", {lr_id}));
    };
    return write;
}

/// `photo_write` that also records the photo done in the shared statement (`done_as` names
/// it there) and leaves a note to the group's journal.
db::GroupedWrite noted_photo_write(std::string lr_id, int width, bool checked,
                                   std::string done_as) {
    db::GroupedWrite write = photo_write(lr_id, width, checked);
    write.rows.emplace_back(&done_rows, std::vector<db::Param>{done_as});
    write.changes.push_back(db::ChangeNote{lr_id, "analysis_done", std::nullopt});
    write.record_changes = &record_noted;
    return write;
}

TEST(WriterDb, WaitersTakeTheWriterInTheOrderTheyCame) {
    db::WriterDb writer = make_writer();
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> waiters;
    {
        auto held = writer.lock();
        for (int i = 0; i < 4; ++i) {
            waiters.emplace_back([&, i] {
                auto guard = writer.lock();
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            expect_queued([&] { return writer.lock_waiting() == std::size_t(i) + 1; });
        }
        // A newcomer does not pass the line.
        EXPECT_FALSE(writer.try_lock());
        EXPECT_FALSE(writer.try_lock_for(std::chrono::milliseconds(1)));
    }
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(writer.try_lock());
}

// Two workers persist at once; one photo is bad. Whether the check catches it before the
// group's transaction, its write fails inside it, or its row of the statement the group shares
// fails, the other photo is stored, recorded done and journalled exactly once (its journal
// note by one group journal), and the bad one leaves nothing.
TEST(WriterDb, AFailingWriteInAGroupLeavesItsNeighbourCommittedAndJournalledOnce) {
    enum class Fails { check, write, shared_rows };
    for (const Fails fails : {Fails::check, Fails::write, Fails::shared_rows}) {
        SCOPED_TRACE(fails == Fails::check   ? "caught by the check"
                     : fails == Fails::write ? "failing inside the transaction"
                                             : "failing in the shared rows");
        const bool checked = fails == Fails::check;
        db::WriterDb writer = make_writer();
        const db::GroupedWrite good = noted_photo_write("good", 800, checked, "good");
        const db::GroupedWrite bad = fails == Fails::shared_rows
                                         ? noted_photo_write("bad", 10, false, "refused")
                                         : noted_photo_write("bad", 0, checked, "bad");
        recorder_calls = 0;
        Result<void> good_outcome, bad_outcome;
        std::thread first, second;
        {
            // Holding the writer lets both queue, so they share one group.
            auto held = writer.lock();
            first = std::thread([&] { good_outcome = writer.write_grouped(good); });
            expect_queued([&] { return writer.grouped_waiting() == 1; });
            second = std::thread([&] { bad_outcome = writer.write_grouped(bad); });
            expect_queued([&] { return writer.grouped_waiting() == 2; });
        }
        first.join();
        second.join();
        EXPECT_TRUE(good_outcome);
        ASSERT_FALSE(bad_outcome);
        if (checked) {
            EXPECT_EQ(bad_outcome.error().message, "no width");
        }
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM photos"), "good");
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM journal"), "good");
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM done"), "good");
        EXPECT_EQ(texts(writer, "SELECT lr_id || ':' || kind FROM noted"), "good:analysis_done");
        EXPECT_EQ(recorder_calls, 1);
    }
}

// A group that commits together journals all its notes in one call, in the order the writes
// came, after every write's own `after_commit`; its shared rows go in with the data.
TEST(WriterDb, AGroupJournalsItsNotesOnceInArrivalOrderAfterTheCommitHooks) {
    db::WriterDb writer = make_writer();
    std::vector<db::GroupedWrite> writes;
    for (const char* lr_id : {"a", "b", "c"})
        writes.push_back(noted_photo_write(lr_id, 10, false, lr_id));
    // The journal line of every `after_commit` is there when the notes are written.
    writes[1].record_changes = [](db::Connection& conn, std::span<const db::ChangeNote> notes) {
        auto lines = conn.query("SELECT CAST(count(*) AS VARCHAR) FROM journal");
        EXPECT_TRUE(lines && lines->get_text(0, 0) == "3");
        record_noted(conn, notes);
    };
    writes[0].record_changes = writes[1].record_changes;
    writes[2].record_changes = writes[1].record_changes;
    recorder_calls = 0;
    write_as_one_group(writer, writes);
    EXPECT_EQ(recorder_calls, 1);
    EXPECT_EQ(texts(writer, "SELECT lr_id FROM noted ORDER BY rowid"), "a,b,c");
    EXPECT_EQ(texts(writer, "SELECT lr_id FROM done ORDER BY rowid"), "a,b,c");
}

// Workers that wait for each write, or that post a photo and settle it only before their next
// post, share groups with each other; every photo is committed once.
TEST(WriterDb, ConcurrentWritersShareHoldsAndEachIsCommittedOnce) {
    for (const bool posting : {false, true}) {
        SCOPED_TRACE(posting ? "posting" : "waiting");
        db::WriterDb writer = make_writer();
        constexpr int kWorkers = 6;
        constexpr int kPerWorker = 20;
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int w = 0; w < kWorkers; ++w)
            workers.emplace_back([&, w] {
                std::optional<db::PostedWrite> in_flight;
                for (int i = 0; i < kPerWorker; ++i) {
                    db::GroupedWrite write =
                        photo_write(std::to_string(w) + "-" + std::to_string(i), 10, false);
                    if (!posting) {
                        if (!writer.write_grouped(write)) ++failures;
                        continue;
                    }
                    if (in_flight && !in_flight->wait()) ++failures;
                    in_flight.emplace(writer.post_grouped(std::move(write)));
                }
                if (in_flight && !in_flight->wait()) ++failures;
            });
        for (auto& t : workers)
            t.join();
        EXPECT_EQ(failures, 0);
        const std::string count_sql = "SELECT CAST(count(*) AS VARCHAR) FROM ";
        EXPECT_EQ(texts(writer, count_sql + "photos"), std::to_string(kWorkers * kPerWorker));
        EXPECT_EQ(texts(writer, count_sql + "journal"), std::to_string(kWorkers * kPerWorker));
        EXPECT_EQ(writer.grouped_waiting(), 0u);
    }
}

// Posted writes nobody waited for are written before the writer ends.
TEST(WriterDb, PostedWritesAreWrittenBeforeTheWriterEnds) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    {
        db::WriterDb writer = writer_on(*database);
        auto held = std::make_optional(writer.lock());
        for (const char* lr_id : {"a", "b", "c"})
            (void)writer.post_grouped(photo_write(lr_id, 10, false));
        held.reset();
    }
    auto check = db::Connection::connect(*database);
    ASSERT_TRUE(check);
    auto rows = check->query("SELECT string_agg(lr_id, ',' ORDER BY lr_id) FROM photos");
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->get_text(0, 0), "a,b,c");
}

/// A width the group's shared read found for a photo, and whether it was read for the group.
struct SharedWidth {
    std::string lr_id;
    std::optional<int> width;
    bool prepared = false;
};

std::atomic<int> prepare_calls{0};

/// The widths of every photo of the group in one statement.
void prepare_widths(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    ++prepare_calls;
    std::string list;
    std::vector<db::Param> keys;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        list += i ? ", ?" : "?";
        keys.emplace_back(static_cast<SharedWidth*>(writes[i]->shared.get())->lr_id);
    }
    auto rows = conn.execute("SELECT lr_id, width FROM photos WHERE lr_id IN (" + list + ")", keys);
    ASSERT_TRUE(rows);
    for (const db::GroupedWrite* write : writes) {
        auto* share = static_cast<SharedWidth*>(write->shared.get());
        share->prepared = true;
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (rows->get_text(r, 0) == share->lr_id)
                share->width = static_cast<int>(rows->get_int64(r, 1).value_or(0));
    }
}

// The writes of a group that share a read get it once, before the first check, and each check
// answers from it.
TEST(WriterDb, AGroupsSharedReadRunsOnceBeforeItsChecks) {
    db::WriterDb writer = make_writer();
    {
        auto guard = writer.lock();
        ASSERT_TRUE(guard->exec("INSERT INTO photos VALUES ('a', 3), ('c', 5)"));
    }
    struct Case {
        std::string lr_id;
        std::optional<int> width;
    };
    const std::vector<Case> cases{{"a", 3}, {"b", std::nullopt}, {"c", 5}};
    std::vector<std::shared_ptr<SharedWidth>> shares;
    std::vector<db::PostedWrite> posted;
    prepare_calls = 0;
    {
        auto held = writer.lock();
        for (const Case& c : cases) {
            auto share = std::make_shared<SharedWidth>(SharedWidth{c.lr_id});
            db::GroupedWrite write;
            write.prepare = &prepare_widths;
            write.shared = share;
            write.check = [share](db::Connection&) -> Result<void> {
                if (!share->prepared) return std::unexpected(Error{Errc::internal, "not read"});
                if (!share->width) return std::unexpected(Error{Errc::not_found, "no photo"});
                return {};
            };
            write.write = [share](db::Connection& conn) -> Result<void> {
                auto done = conn.execute("INSERT INTO journal VALUES (?)", {share->lr_id});
                if (!done) return std::unexpected(done.error());
                return {};
            };
            shares.push_back(share);
            posted.push_back(writer.post_grouped(std::move(write)));
        }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].lr_id);
        EXPECT_EQ(bool(posted[i].wait()), cases[i].width.has_value());
        EXPECT_EQ(shares[i]->width, cases[i].width);
    }
    EXPECT_EQ(prepare_calls, 1);
    EXPECT_EQ(texts(writer, "SELECT lr_id FROM journal ORDER BY rowid"), "a,c");
}

/// A photo whose row the group's shared statement inserts (`together`), and whose commit the
/// group's finish notes once.
struct TogetherPhoto {
    std::string lr_id;
    int width = 0;
};
std::atomic<int> together_calls{0};
std::atomic<int> finish_calls{0};

std::vector<const TogetherPhoto*> together_photos(std::span<const db::GroupedWrite* const> writes) {
    std::vector<const TogetherPhoto*> photos;
    for (const db::GroupedWrite* write : writes)
        photos.push_back(static_cast<const TogetherPhoto*>(write->shared.get()));
    return photos;
}

Result<void> insert_together(db::Connection& conn,
                             std::span<const db::GroupedWrite* const> writes) {
    ++together_calls;
    std::string sql = "INSERT INTO photos VALUES ";
    std::vector<db::Param> params;
    for (const TogetherPhoto* photo : together_photos(writes)) {
        sql += params.empty() ? "(?, ?)" : ", (?, ?)";
        params.emplace_back(photo->lr_id);
        params.emplace_back(photo->width);
    }
    auto done = conn.execute(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

void journal_together(db::Connection& conn, std::span<const db::GroupedWrite* const> writes) {
    ++finish_calls;
    for (const TogetherPhoto* photo : together_photos(writes))
        EXPECT_TRUE(conn.execute("INSERT INTO journal VALUES (?)", {photo->lr_id}));
}

TEST(WriterDb, AGroupsSharedStatementRunsOnceAndAFailureWritesEachAlone) {
    struct Case {
        std::string name;
        std::vector<int> widths; ///< of photos "a", "b", "c"; a width of 0 breaks the CHECK
        int together, finish;
        std::string stored;
    };
    // A bad row fails the shared statement for all: each is then written alone, and only the bad
    // one fails.
    const std::vector<Case> cases{{"all good", {3, 4, 5}, 1, 1, "a,b,c"},
                                  {"one bad", {3, 0, 5}, 1 + 3, 2, "a,c"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::WriterDb writer = make_writer();
        together_calls = 0;
        finish_calls = 0;
        std::vector<db::PostedWrite> posted;
        {
            auto held = writer.lock();
            for (std::size_t i = 0; i < c.widths.size(); ++i) {
                db::GroupedWrite write;
                write.shared = std::make_shared<TogetherPhoto>(
                    TogetherPhoto{std::string(1, char('a' + i)), c.widths[i]});
                write.write = [](db::Connection&) -> Result<void> { return {}; };
                write.together = &insert_together;
                write.finish = &journal_together;
                posted.push_back(writer.post_grouped(std::move(write)));
            }
        }
        for (std::size_t i = 0; i < c.widths.size(); ++i)
            EXPECT_EQ(bool(posted[i].wait()), c.widths[i] > 0) << i;
        EXPECT_EQ(together_calls, c.together);
        EXPECT_EQ(finish_calls, c.finish);
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM photos ORDER BY lr_id"), c.stored);
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM journal ORDER BY rowid"), c.stored);
    }
}

/// The journal statements of the group's own transaction: how often they ran and woke.
std::atomic<int> inside_calls{0};
std::atomic<int> inside_wakes{0};

Result<std::size_t> note_inside(db::Connection& conn, std::span<const db::ChangeNote> notes) {
    ++inside_calls;
    // Still before the commit: no `after_commit` has run yet.
    auto lines = conn.query("SELECT CAST(count(*) AS VARCHAR) FROM journal");
    EXPECT_TRUE(lines && lines->get_text(0, 0) == "0");
    for (const db::ChangeNote& note : notes)
        if (auto done = conn.execute("INSERT INTO noted VALUES (?, ?, ?)",
                                     {note.lr_id, note.kind, note.payload});
            !done)
            return std::unexpected(done.error());
    return notes.size();
}

Result<std::size_t> note_inside_failing(db::Connection& conn, std::span<const db::ChangeNote>) {
    ++inside_calls;
    // A statement that fails leaves the transaction unusable, as a real failure would.
    auto done = conn.execute("INSERT INTO noted VALUES (?, ?, ?, ?)", {"x", "y", "z", "w"});
    EXPECT_FALSE(done);
    return std::unexpected(done ? Error{Errc::database, "expected a failure"} : done.error());
}

constexpr db::ChangeStatements inside_statements{&note_inside, [] { ++inside_wakes; }};
constexpr db::ChangeStatements failing_statements{&note_inside_failing, [] { ++inside_wakes; }};

// Notes written inside the transaction share the rows' commit, come before the commit hooks
// and wake the readers once; when those statements fail, the rows are still committed and the
// notes journalled after the commit, each once. A write alone and a group of two alike.
TEST(WriterDb, NotesInsideTheTransactionShareTheCommitAndFallBackAfterIt) {
    struct Case {
        const char* name;
        const db::ChangeStatements* statements;
        std::size_t photos;
        int recorder;
        int wakes;
    };
    const std::vector<Case> cases{{"inside, alone", &inside_statements, 1, 0, 1},
                                  {"inside, a group", &inside_statements, 2, 0, 1},
                                  {"failing, alone", &failing_statements, 1, 1, 0},
                                  {"failing, a group", &failing_statements, 2, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db::WriterDb writer = make_writer();
        std::vector<db::GroupedWrite> writes;
        for (std::size_t i = 0; i < c.photos; ++i) {
            writes.push_back(noted_photo_write(std::string(1, char('a' + i)), 10, false,
                                               std::string(1, char('a' + i))));
            writes.back().changes_in_transaction = c.statements;
        }
        recorder_calls = 0;
        inside_calls = 0;
        inside_wakes = 0;
        write_as_one_group(writer, writes);
        const std::string stored = c.photos == 1 ? "a" : "a,b";
        EXPECT_EQ(inside_calls, 1);
        EXPECT_EQ(recorder_calls, c.recorder);
        EXPECT_EQ(inside_wakes, c.wakes);
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM photos ORDER BY lr_id"), stored);
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM done ORDER BY rowid"), stored);
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM journal ORDER BY rowid"), stored);
        EXPECT_EQ(texts(writer, "SELECT lr_id FROM noted ORDER BY rowid"), stored);
    }
}

} // namespace
