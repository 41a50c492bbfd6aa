// Places of photos read from the open Lightroom catalog: reads that leave no connection behind,
// a catalog that cannot be read, and the place an identify request ends up with.
#include "desktop/ingest/identify_place.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace catalog_places_test {

const std::vector<std::string> kIds = {"G-1"};
const lrcat::IptcPlace kArles{"France", "fr", " Arles ", "Unnamed Road", "Provence"};

TEST(CatalogPlaces, ReadsEachCatalogAndNothingFromAFileThatIsNone) {
    testing_support::TempDir dir;
    const auto first = testing_support::make_lrcat_fixture(dir / "a").catalog.string();
    const auto second = testing_support::make_lrcat_fixture(dir / "b").catalog.string();
    server::CatalogPlaceReads reads;

    for (const auto& catalog : {first, second}) {
        auto places = server::catalog_places(reads, catalog, kIds);
        ASSERT_TRUE(places) << catalog;
        EXPECT_EQ(places->at("G-1"), kArles);
    }
    // No connection outlives its read: a catalog whose name is gone is not read any more.
    std::filesystem::remove(first);
    EXPECT_FALSE(server::catalog_places(reads, first, kIds));

    const auto text = dir / "not.lrcat";
    testing_support::write_file(text, "not a database at all, just text");
    EXPECT_FALSE(server::catalog_places(reads, text.string(), kIds));
}

// Lightroom holds its WAL catalog open; the program reads places from it; Lightroom then commits
// and closes. Its close must find no other connection, fold the -wal into the catalog file and
// remove the -wal and -shm, so the .lrcat alone holds the last change.
TEST(CatalogPlaces, WriterClosingAfterTheReadLeavesNoWal) {
    testing_support::TempDir dir;
    testing_support::LrcatFixtureOptions options;
    options.wal = true;
    const auto catalog = testing_support::make_lrcat_fixture(dir / "a", options).catalog;
    const std::string wal = catalog.string() + "-wal";
    const std::string shm = catalog.string() + "-shm";
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        sqlite3* db = nullptr;
        char c = 'n';
        if (sqlite3_open(catalog.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; SELECT COUNT(*) FROM Adobe_images",
                         nullptr, nullptr, nullptr) == SQLITE_OK)
            c = 'y';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        const int rc = sqlite3_exec(db,
                                    "INSERT INTO Adobe_images (id_local, id_global) "
                                    "VALUES (500, 'LAST-CHANGE')",
                                    nullptr, nullptr, nullptr);
        sqlite3_close(db);
        _exit(rc == SQLITE_OK ? 0 : 1);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    ASSERT_TRUE(std::filesystem::exists(wal));

    server::CatalogPlaceReads reads;
    auto places = server::catalog_places(reads, catalog.string(), kIds);
    ASSERT_TRUE(places);
    EXPECT_EQ(places->at("G-1"), kArles);

    (void)!write(go[1], "x", 1);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_FALSE(std::filesystem::exists(wal));
    EXPECT_FALSE(std::filesystem::exists(shm));
    // The catalog file copied alone, as a backup would, holds the writer's last row.
    const auto copy = dir / "backup" / "copy.lrcat";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(catalog, copy);
    auto conn = lrcat::open_sqlite_immutable(copy);
    ASSERT_TRUE(conn);
    auto count =
        conn->single_int("SELECT COUNT(*) FROM Adobe_images WHERE id_global = 'LAST-CHANGE'");
    ASSERT_TRUE(count) << count.error().message;
    EXPECT_EQ(*count, 1);
}

TEST(CatalogPlaces, IdentifyPlace) {
    testing_support::TempDir dir;
    const auto catalog = testing_support::make_lrcat_fixture(dir / "a").catalog.string();
    ingest_fixture::Store store;
    lrcat::IptcPlace sent;
    sent.country = "Francia";
    sent.city = "Nîmes";

    auto place = server::identify_place(store.state(), catalog, "G-1", sent);
    lrcat::IptcPlace expected = kArles;
    expected.country = "Francia"; // the request's country wins, the rest is the catalog's
    EXPECT_EQ(place, expected);

    EXPECT_EQ(server::identify_place(store.state(), catalog, "unknown", sent), sent);
    EXPECT_EQ(server::identify_place(store.state(), std::nullopt, "G-1", sent), sent);
    EXPECT_EQ(server::identify_place(store.state(), (dir / "missing.lrcat").string(), "G-1", sent),
              sent);
}

} // namespace catalog_places_test
