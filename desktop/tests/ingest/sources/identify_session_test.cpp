// The session of an identified photo: the 120-second reuse, catalogs, the new-session flag,
// photos already stored, and failures inside the caller's transaction.
#include "desktop/ingest/identify_session.hpp"

#include "core/db/transaction.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

namespace identify_session_test {

using server::SessionChoice;

// The members stand in the order they depend on each other: `created` is built from `db`, and
// `app` is a reference into the state that `created` holds, so moving one above what it needs
// would initialise it from an object not yet constructed. Googletest builds a new instance for
// each test, so one test's cached session and stored rows don't reach the next.
class IdentifySessionTest : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }
    server_tests::MigratedDb db;
    server::CreatedState created = db.create();
    server::AppState& app = *created.state.app();

    /// Files `lr_id` at `now` inside a committed transaction, as the persist does.
    SessionChoice file(const std::string& lr_id, std::uint64_t now,
                       std::optional<std::int64_t> index = std::nullopt) {
        // The writer stays locked until the function returns, which is why the tests close the
        // scope of their own guards before they call this. The checks are EXPECT because ASSERT
        // returns without a value and doesn't compile in a function that returns one.
        db::WriterGuard writer = app.db.writer.lock();
        auto txn = db::Transaction::begin(writer.conn());
        EXPECT_TRUE(txn);
        auto choice = server::resolve_session_for_identify_at(writer.conn(), created.state, lr_id,
                                                              index, now);
        EXPECT_TRUE(choice) << choice.error().message;
        EXPECT_TRUE(txn->commit());
        return choice ? *choice : SessionChoice{};
    }

    std::string query(const std::string& sql) {
        db::WriterGuard writer = app.db.writer.lock();
        return database_test::scalar(writer.conn(), sql);
    }
};

TEST_F(IdentifySessionTest, ReuseWindowCatalogsAndFlag) {
    struct Step {
        const char* lr_id;
        std::optional<std::string> open_catalog;
        std::uint64_t now;
        bool new_session_flag;
        int session; ///< index of the expected session in order of opening (1 = first)
        const char* catalog;
    };
    // Each step depends on the cache left by the one before. "e" asks for Main 1 s after "c" was
    // filed there, but "d" has put Other in the cache, so a fourth session opens. "f" is well
    // within the window of "e" in the same catalog, and the flag alone forces the fifth. An absent
    // and an empty open catalog both lead to "Non classé", so "i" reuses the session of "h".
    const Step steps[] = {
        {"a", "Main", 1000, false, 1, "Main"},
        {"b", "Main", 1120, false, 1, "Main"}, // 120 s later: same session
        {"c", "Main", 1241, false, 2, "Main"}, // 121 s later: a new one
        {"d", "Other", 1241, false, 3, "Other"},
        {"e", "Main", 1242, false, 4, "Main"}, // only one session is cached
        {"f", "Main", 1242, true, 5, "Main"},  // a new upload run
        {"g", "Main", 900, false, 5, "Main"},  // the clock went back: gap 0
        {"h", std::nullopt, 900, false, 6, "Non classé"},
        {"i", "", 901, false, 6, "Non classé"},
    };
    std::vector<std::int64_t> opened;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.lr_id);
        app.lr_open_catalog.set(step.open_catalog);
        app.lr_new_session.set(step.new_session_flag);
        // Cleared before each step, so that the check below shows what this call did; it is set
        // again for "i", which reuses a session, and not just for "h", which opens one.
        server::UNCLASSIFIED_MAY_HOLD.store(false);
        const SessionChoice choice = file(step.lr_id, step.now);
        // A session number above the count of known ids announces a new session: at "c" the step
        // says 2 while one id is held, so its id is appended. "g" says 5 with five held, so
        // nothing is added and its id must equal the last one.
        if (static_cast<std::size_t>(step.session) > opened.size())
            opened.push_back(choice.session_id);
        ASSERT_EQ(opened.size(), static_cast<std::size_t>(step.session));
        EXPECT_EQ(choice.session_id, opened.back());
        EXPECT_EQ(choice.catalog, step.catalog);
        EXPECT_FALSE(app.lr_new_session.get());
        EXPECT_EQ(server::UNCLASSIFIED_MAY_HOLD.load(), std::string(step.catalog) == "Non classé");
        // The persist files the photo under the session before the next one arrives.
        testing_support::Columns row{{"lr_id", step.lr_id}, {"session_id", choice.session_id}};
        db::WriterGuard writer = app.db.writer.lock();
        testing_support::add_photo(writer.conn(), row);
    }
    // Shows that the steps expected to open a session added a row, which comparing a freshly
    // appended id with itself can't. The counts add up to the nine steps, for instance 2 for "a"
    // and "b", then 1 for "c".
    EXPECT_EQ(
        query("SELECT string_agg(catalog || ':' || source || ':' || image_count, ' ' ORDER BY id) "
              "FROM sessions"),
        "Main:lr_plugin:2 Main:lr_plugin:1 Other:lr_plugin:1 Main:lr_plugin:1 Main:lr_plugin:2 "
        "Non classé:lr_plugin:2");
    const auto cache = app.identify_session.get();
    EXPECT_EQ(cache.catalog, std::optional<std::string>("Non classé"));
    EXPECT_EQ(cache.id, opened.back());
    // The session was opened at 900; reuse by "i" moved its last use to 901, so the window runs
    // from the latest photo and not from the opening.
    EXPECT_EQ(cache.last_used_secs, 901u);
}

TEST_F(IdentifySessionTest, StoredPhotoKeepsItsSession) {
    app.lr_open_catalog.set("Main");
    const SessionChoice first = file("a", 1000);
    {
        db::WriterGuard writer = app.db.writer.lock();
        testing_support::add_photo(writer.conn(),
                                   {{"lr_id", "a"}, {"session_id", first.session_id}});
        // A photo stored without a session is filed like a new one.
        testing_support::add_photo(writer.conn(), {{"lr_id", "no-session"}});
    }
    app.lr_new_session.set(true);
    // Both reasons to open a session hold here, the raised flag and a gap of 4000 s, yet the
    // session stored with the photo wins.
    const SessionChoice again = file("a", 5000);
    EXPECT_EQ(again.session_id, first.session_id);
    EXPECT_EQ(again.catalog, "Main");
    EXPECT_TRUE(app.lr_new_session.get()); // untouched: nothing was opened
    EXPECT_EQ(app.identify_session.get().last_used_secs, 1000u);
    // Filing the same photo twice counts it once.
    EXPECT_EQ(
        query("SELECT image_count FROM sessions WHERE id = " + std::to_string(first.session_id)),
        "1");

    // The flag is still raised and the cached session is 4000 s old, so this photo gets a session
    // of its own.
    const SessionChoice filed = file("no-session", 5000);
    EXPECT_NE(filed.session_id, first.session_id);
}

TEST_F(IdentifySessionTest, RolledBackSessionIsNotReused) {
    app.lr_open_catalog.set("Main");
    std::int64_t rolled_back = 0;
    {
        // Written out instead of calling file(), which would commit.
        db::WriterGuard writer = app.db.writer.lock();
        auto txn = db::Transaction::begin(writer.conn());
        ASSERT_TRUE(txn);
        auto choice = server::resolve_session_for_identify_at(writer.conn(), created.state, "a",
                                                              std::nullopt, 1000);
        ASSERT_TRUE(choice) << choice.error().message;
        rolled_back = choice->session_id;
        txn->rollback(); // the photo's write failed later on
    }
    // One second later in the same catalog, so the time window alone would allow reuse of the id
    // from the undone transaction.
    const SessionChoice next = file("b", 1001);
    EXPECT_NE(next.session_id, 0);
    EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id = " + std::to_string(next.session_id)),
              "1");
    EXPECT_EQ(
        query("SELECT image_count FROM sessions WHERE id = " + std::to_string(next.session_id)),
        "1");
    // With the check that the row of `next` exists, this proves the two ids differ: one is in the
    // table, the other isn't.
    EXPECT_EQ(query("SELECT count(*) FROM sessions WHERE id = " + std::to_string(rolled_back)),
              "0");
}

TEST_F(IdentifySessionTest, FailuresAreReturnedAndLeaveTheCache) {
    app.lr_open_catalog.set("Main");
    const SessionChoice cached = file("a", 1000);
    // A store without the sessions table: the photo lookup works, opening a session fails.
    auto bare = database_test::open_memory_db();
    ASSERT_TRUE(bare.conn.exec("CREATE TABLE images (lr_id TEXT, session_id BIGINT)"));
    // Without the flag, "b" at 1001 would fall in the window of "a" and might not need a new
    // session, so the failing insert would not be reached.
    app.lr_new_session.set(true);
    auto failed =
        server::resolve_session_for_identify_at(bare.conn, created.state, "b", std::nullopt, 1001);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, Errc::database);
    EXPECT_TRUE(app.lr_new_session.get()); // the next photo still opens the new run's session
    EXPECT_EQ(app.identify_session.get().id, cached.session_id);
    EXPECT_EQ(app.identify_session.get().last_used_secs, 1000u);

    auto empty = database_test::open_memory_db(); // not even the photos
    auto lookup =
        server::resolve_session_for_identify_at(empty.conn, created.state, "b", std::nullopt, 1001);
    ASSERT_FALSE(lookup);
    EXPECT_EQ(lookup.error().code, Errc::database);

    // A default-constructed state has no app behind it, hence no cache or catalog to consult; the
    // call returns an error.
    auto frame_only =
        server::resolve_session_for_identify(bare.conn, server::ServerState(), "b", std::nullopt);
    EXPECT_FALSE(frame_only);
}

} // namespace identify_session_test
