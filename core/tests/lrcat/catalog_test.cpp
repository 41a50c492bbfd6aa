// Opening catalogs: URIs, live and snapshot connections, WAL and rollback catalogs at rest and
// held by a writer, and the previews folder name.
#include "core/lrcat/catalog.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using testing_support::make_lrcat_fixture;
using testing_support::TempDir;

// Records paths at every depth, not file contents: it reveals a -wal or -shm file left behind, but
// not changed bytes.
std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

// Returns -1 when the query fails, so the caller's comparison fails as well and no error result is
// dereferenced.
std::int64_t photo_count(const lrcat::Connection& conn) {
    auto n = conn.single_int("SELECT COUNT(*) FROM Adobe_images");
    EXPECT_TRUE(n) << n.error().message;
    return n.value_or(-1);
}

// In an SQLite URI, "?" starts the query, "#" the fragment and "%" an escape, so these must be
// encoded: "a#b?c%d" becomes "a%23b%3fc%25d". Spaces, accents and backslashes pass through, and an
// invalid UTF-8 byte turns into the replacement character.
TEST(LrcatCatalog, SqliteUriEscapesOnlyThreeCharacters) {
    struct Case {
        const char* path;
        const char* uri;
    } cases[] = {
        {"/t/a#b?c%d.lrcat", "file:/t/a%23b%3fc%25d.lrcat"},
        {"/t/My Catalog é.lrcat", "file:/t/My Catalog é.lrcat"},
        {"C:\\Photos\\x.lrcat", "file:C:\\Photos\\x.lrcat"},
        {"/t/bad\xff.lrcat", "file:/t/bad\xEF\xBF\xBD.lrcat"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lrcat::sqlite_uri(c.path), c.uri) << c.path;
}

TEST(LrcatCatalog, OddFolderNameOpensLive) {
    TempDir dir;
    // The folder name holds all three special characters; left unescaped, the "#" would cut the
    // path short and another file would be looked for.
    auto fx = make_lrcat_fixture(dir.path() / "a#b?c%d é x");
    auto conn = lrcat::open_catalog_live(fx.catalog);
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(photo_count(*conn), 9);
    EXPECT_TRUE(lrcat::open_sqlite_immutable(fx.previews / "previews.db"));
}

TEST(LrcatCatalog, CatalogsAtRestLeaveTheFolderUnchanged) {
    for (bool wal : {false, true}) {
        TempDir dir;
        testing_support::LrcatFixtureOptions options;
        options.wal = wal;
        auto fx = make_lrcat_fixture(dir.path(), options);
        ASSERT_EQ(lrcat::is_wal_mode(fx.catalog), wal);
        const auto before = listing(dir.path());
        {
            // The inner block closes both connections before the folder is listed again. A live
            // open of a WAL catalog at rest has to fail, since SQLite would need a -shm file
            // beside it; open_catalog must still read it and leave no such file.
            auto live = lrcat::open_catalog_live(fx.catalog);
            EXPECT_EQ(bool(live), !wal) << "wal=" << wal;
            auto conn = lrcat::open_catalog(fx.catalog);
            ASSERT_TRUE(conn) << conn.error().message;
            EXPECT_EQ(photo_count(*conn), 9);
        }
        EXPECT_EQ(listing(dir.path()), before) << "wal=" << wal;
    }
}

TEST(LrcatCatalog, LiveSeesTheWalWhileTheSnapshotDoesNot) {
    TempDir dir;
    testing_support::LrcatFixtureOptions options;
    options.wal = true;
    auto fx = make_lrcat_fixture(dir.path(), options);
    // The writer has to stay open until the end: when the last connection closes, SQLite moves the
    // WAL into the database and deletes it. Switching off automatic checkpoints keeps row 500 in
    // the -wal file alone.
    testing_support::FixtureDb writer(fx.catalog);
    writer.exec("PRAGMA wal_autocheckpoint=0; INSERT INTO Adobe_images (id_local, id_global)"
                " VALUES (500, 'WAL-ONLY')");
    ASSERT_TRUE(fs::exists(fx.catalog.string() + "-wal"));
    auto live = lrcat::open_catalog_live(fx.catalog);
    ASSERT_TRUE(live) << live.error().message;
    EXPECT_EQ(photo_count(*live), 10);
    // An immutable open ignores the -wal file, so it counts the 9 stored rows while the live
    // connection counts 9 + 1 = 10.
    auto snap = lrcat::open_sqlite_immutable(fx.catalog);
    ASSERT_TRUE(snap);
    EXPECT_EQ(photo_count(*snap), 9);
}

TEST(LrcatCatalog, ExclusiveLockFallsBackToTheSnapshot) {
    TempDir dir;
    auto fx = make_lrcat_fixture(dir.path());
    // The child reports over the first pipe whether it got the lock, then blocks on the second
    // until the parent has finished its checks.
    int ready[2], stop[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(stop), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sqlite3* db = nullptr;
        // The child opens its own connection after the fork, because an SQLite connection must not
        // be carried across one.
        sqlite3_open(fx.catalog.c_str(), &db);
        const int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        char c = rc == SQLITE_OK ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(stop[0], &c, 1);
        // Leaves without returning into the test, which would run the destructor of the shared
        // TempDir and delete the catalog under the parent.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for the lock; opening the catalog earlier would race with
    // it.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    EXPECT_FALSE(lrcat::open_catalog_live(fx.catalog));
    auto conn = lrcat::open_catalog(fx.catalog);
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(photo_count(*conn), 9);
    (void)!write(stop[1], "x", 1);
    int status = 0;
    waitpid(child, &status, 0);
}

TEST(LrcatCatalog, NonCatalogsAndMissingFiles) {
    TempDir dir;
    const auto other = dir.path() / "other.lrcat";
    {
        testing_support::FixtureDb db(other);
        db.exec("CREATE TABLE t (x)");
    }
    // This is a valid SQLite file without the catalog tables. The live open rejects it, but
    // open_catalog succeeds and the problem shows only when a statement is prepared, so callers
    // must check that step too.
    EXPECT_FALSE(lrcat::open_catalog_live(other));
    auto snap = lrcat::open_catalog(other);
    ASSERT_TRUE(snap);
    EXPECT_FALSE(snap->prepare("SELECT COUNT(*) FROM Adobe_images"));

    const auto missing = dir.path() / "missing.lrcat";
    EXPECT_FALSE(lrcat::open_catalog(missing));
    // SQLite creates a missing database under its default open flags; a failed open here must
    // leave no file behind.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(LrcatCatalog, PreviewsFolderName) {
    // Only the last extension is dropped, so "a.b.lrcat" gives "a.b Previews.lrdata". A path
    // without a file name has no previews folder, and neither has one with invalid UTF-8, which
    // sqlite_uri would instead repair.
    struct Case {
        const char* catalog;
        std::optional<std::string> previews;
    } cases[] = {
        {"/p/a.b.lrcat", "/p/a.b Previews.lrdata"},
        {"/p/My Catalog.lrcat", "/p/My Catalog Previews.lrdata"},
        {"cat.lrcat", "cat Previews.lrdata"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"/p/\xff.lrcat", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = lrcat::lrdata_dir(c.catalog);
        EXPECT_EQ(got ? std::optional(got->string()) : std::nullopt, c.previews) << c.catalog;
    }
}

} // namespace
