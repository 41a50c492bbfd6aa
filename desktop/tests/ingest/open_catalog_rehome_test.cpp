// The catalog the plug-in reports, and photos moving out of the placeholder catalog.
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/ingest/rehome_unclassified.hpp"

#include "core/database/row_writers.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>

namespace open_catalog_rehome_test {

// Checks two steps that tie photos to the right catalog. note_open_catalog takes the name and
// optional path that were reported, updates lr_open_catalog and lr_catalog_path in the app state
// and keeps a row in the catalogs table. rehome_unclassified moves named photos out of the
// placeholder catalog into a given one, and their session follows once it is empty. That second
// step works on a writer connection the caller has locked, and it shares the process-wide flag
// UNCLASSIFIED_MAY_HOLD.
TEST(NoteOpenCatalog, KeepsOnlyAPathThatNamesACatalog) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    auto& app = store.app();
    // It is the name "unknown" that is refused here, not the missing path: the next test reports
    // "Other" without a path and gets true.
    EXPECT_FALSE(server::note_open_catalog(store.state(), "unknown", std::nullopt));
    EXPECT_FALSE(app.lr_open_catalog.get());

    const auto catalog = dir.path() / "Birds.lrcat";
    // The file holds just "x", so the path is accepted without the content being a real catalog
    // database.
    testing_support::write_file(catalog, "x");
    EXPECT_TRUE(server::note_open_catalog(store.state(), "Birds", catalog.string()));
    EXPECT_EQ(app.lr_open_catalog.get(), "Birds");
    EXPECT_EQ(app.lr_catalog_path.get(), catalog.string());

    // Name and path are judged apart. The name moves on to "Other", while the path, which does not
    // exist and contains a control character, is dropped and the one of Birds.lrcat stays.
    EXPECT_TRUE(server::note_open_catalog(store.state(), "Other", "/no/such\x01.lrcat"));
    EXPECT_EQ(app.lr_open_catalog.get(), "Other");
    EXPECT_EQ(app.lr_catalog_path.get(), catalog.string()) << "a refused path is not recorded";
}

TEST(NoteOpenCatalog, FolderSourceOfTheSameNameKeepsItsPath) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    const auto folder = dir.path() / "Trips";
    std::filesystem::create_directories(folder);
    store.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Trips', ?, 'folder')",
              {folder.string()});
    const auto catalog = dir.path() / "lr" / "Trips.lrcat";
    std::filesystem::create_directories(catalog.parent_path());
    testing_support::write_file(catalog, "x");

    // Both sources are called "Trips". The report must add a row of kind 'lightroom' and leave the
    // folder's row with its own path, or the folder source would lose its location.
    EXPECT_TRUE(server::note_open_catalog(store.state(), "Trips", catalog.string()));
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM catalogs WHERE name = 'Trips' AND kind = "
                          "'folder' AND path = ?",
                          {folder.string()}),
              1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'lightroom' AND path = ?",
                          {catalog.string()}),
              1);
    // Reported again (another catalog in between): the catalog's row is found by its path.
    EXPECT_TRUE(server::note_open_catalog(store.state(), "Other", std::nullopt));
    // A second report must not add a second row, so the count for this path stays at 1.
    EXPECT_TRUE(server::note_open_catalog(store.state(), "Trips", catalog.string()));
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'lightroom' AND path = ?",
                          {catalog.string()}),
              1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM catalogs WHERE path = ?", {folder.string()}), 1);
}

TEST(RehomeUnclassified, MovesTheNamedPhotosAndTheirSession) {
    ingest_fixture::Store store;
    const std::string placeholder(server::UNCLASSIFIED_CATALOG);
    {
        // The writer is held in this block only, because the move helper below locks it again for
        // each call.
        auto guard = store.app().db.writer.lock();
        auto session = database_migrations::insert_session(guard.conn(), placeholder);
        ASSERT_TRUE(session.has_value());
        for (const char* id : {"a", "b"})
            ASSERT_TRUE(database_migrations::insert_image(guard.conn(), id, *session, std::nullopt,
                                                          std::nullopt, placeholder, std::nullopt,
                                                          std::nullopt));
    }
    // The flag is process-wide: set back however the test ends.
    struct RestoreFlag {
        bool was = server::UNCLASSIFIED_MAY_HOLD.load();
        ~RestoreFlag() { server::UNCLASSIFIED_MAY_HOLD.store(was); }
    } restore;
    // Starting from true makes the last check meaningful: the false found there was set by the
    // moves.
    server::UNCLASSIFIED_MAY_HOLD.store(true);
    // Locks the writer for one move and lets it go on return, so that the store can be queried
    // between moves.
    auto move = [&](std::vector<std::string> ids, std::string_view catalog) {
        auto guard = store.app().db.writer.lock();
        return server::rehome_unclassified(guard.conn(), ids, catalog);
    };
    // An empty target and the placeholder itself are no destinations: both calls report 0 and
    // leave photo "a" for the next move.
    EXPECT_EQ(move({"a"}, ""), 0u);
    EXPECT_EQ(move({"a"}, placeholder), 0u);
    // The result counts photos moved, not ids given: two ids go in, "nobody" has no row, and 1
    // comes back.
    EXPECT_EQ(move({"a", "nobody"}, "Birds"), 1u);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM sessions WHERE catalog = 'Birds'"), 0)
        << "the session follows only once none of its photos is left behind";
    // Photo "b" is still in the placeholder catalog, so the flag has to stay true.
    EXPECT_TRUE(server::UNCLASSIFIED_MAY_HOLD.load());
    // With "b" gone the placeholder is empty: both images and the one session now belong to Birds,
    // and the flag drops to false.
    EXPECT_EQ(move({"b"}, "Birds"), 1u);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM images WHERE catalog = 'Birds'"), 2);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM sessions WHERE catalog = 'Birds'"), 1);
    EXPECT_FALSE(server::UNCLASSIFIED_MAY_HOLD.load());
}

} // namespace open_catalog_rehome_test
