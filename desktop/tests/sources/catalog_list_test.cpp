// The catalog list: entry rules, ordering and a database that no longer answers.
#include "desktop/sources/catalogs.hpp"

#include "core/database/index_repair.hpp"
#include "desktop/sources/apple_photos.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace catalog_list_test {

using server::CatalogEntry;
using sources_fixture::Sources;

TEST(CatalogList, EntryRules) {
    std::map<std::string, CatalogEntry> map;
    // Each entry is path, photo count and kind. With an empty path and no photos, this one has
    // nothing to show and is left out.
    map["Empty LR"] = {std::string(""), 0, "lightroom"};
    // Has neither path nor photos, yet stays listed and importable because it is the connected
    // catalog below.
    map["Open LR"] = {std::nullopt, 0, "lightroom"};
    map["Reachable LR"] = {std::string("/"), 0, "lightroom"};
    map["Only photos"] = {std::nullopt, 4, "lightroom"};
    map["Disk"] = {std::string("/"), 2, "folder"};
    map["Cloud"] = {std::nullopt, 1, "lrcloud"};
    // The kind is compared with its capitals: "Folder" is not "folder", so "scanned" stays null.
    map["Odd"] = {std::string("/"), 0, "Folder"};
    server::SourceEntryContext context;
    context.connected_catalog = "Open LR";
    context.open_catalog = "Open LR";
    context.scanned_folders = {"Disk"};
    const auto entries = server::collect_source_entries(map, context);
    std::map<std::string, nlohmann::json> by_name;
    for (const auto& e : entries) by_name[e["name"]] = e;
    // Asked with contains, since indexing the map would create the missing entry.
    EXPECT_FALSE(by_name.contains("Empty LR"));
    EXPECT_EQ(by_name["Open LR"]["importable"], true);
    EXPECT_EQ(by_name["Open LR"]["reachable"], false);
    EXPECT_EQ(by_name["Open LR"]["active"], true);
    EXPECT_EQ(by_name["Reachable LR"]["importable"], true);
    EXPECT_EQ(by_name["Only photos"]["reachable"], false);
    // Having photos is not enough to import from: this catalog has no path and is not the
    // connected one.
    EXPECT_EQ(by_name["Only photos"]["importable"], false);
    EXPECT_EQ(by_name["Only photos"]["path"], nullptr);
    EXPECT_EQ(by_name["Disk"]["scanned"], true);
    // A cloud catalog counts as reachable without a path.
    EXPECT_EQ(by_name["Cloud"]["reachable"], true);
    EXPECT_EQ(by_name["Cloud"]["scanned"], nullptr);
    EXPECT_EQ(by_name["Odd"]["scanned"], nullptr);
}

TEST(CatalogList, LooseFilesLastOthersInByteOrder) {
    Sources f;
    // In byte order "A" is 65, the underscore 95 and "b" 98, so plain sorting would put the loose
    // files in the middle; the list has to move them last.
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('__independent_files__', '', "
          "'independent'), ('b', ?, 'folder'), ('A', ?, 'folder')",
          {f.dir().string(), f.dir().string()});
    // Photos with an empty or NULL catalog add no entry of their own, so the list stays at three.
    f.sql("INSERT INTO images (lr_id, catalog) VALUES ('x', ''), ('y', NULL)");
    auto list = f.get_json("/catalogs");
    ASSERT_EQ(list["catalogs"].size(), 3u) << list;
    EXPECT_EQ(list["catalogs"][0]["name"], "A");
    EXPECT_EQ(list["catalogs"][1]["name"], "b");
    EXPECT_EQ(list["catalogs"][2]["name"], "__independent_files__");
    EXPECT_EQ(list["active"], nullptr);
}

/// In a child process: every read connection is left inside a failed transaction, so no query
/// answers; GET "/catalogs" twice. Exits 0 when both answers say so, the line is logged once and
/// the repair marker is written.
[[noreturn]] void list_catalogs_of_a_dead_database() {
    Sources f;
    std::vector<db::ReadGuard> held;
    // Holding each guard while taking the next reaches all connections of the pool. After BEGIN
    // the error aborts the transaction, and DuckDB then refuses further queries until a rollback,
    // which is not sent here.
    for (std::size_t i = 0; i < f.app().db.read_pool.size(); ++i) {
        held.push_back(f.app().db.read_pool.lock());
        (void)held.back()->query("BEGIN");
        (void)held.back()->query("SELECT error('gone')");
    }
    // The route reads through this pool, so the connections have to be free again before the first
    // request.
    held.clear();
    // The data folder exists, so the repair marker for the next start can be written.
    std::filesystem::create_directories(db::index_repair_marker().parent_path());
    const std::string line = "/catalogs: la base ne répond plus — instance DuckDB invalidée, une "
                             "relance est nécessaire";
    // Taken before the requests, so lines already in the log do not count.
    const std::size_t before = server_tests::count_of(server_tests::log_text(), line);
    const nlohmann::json expected{{"catalogs", nlohmann::json::array()}, {"dbFatal", true}};
    const nlohmann::json first = f.get_json("/catalogs");
    const nlohmann::json second = f.get_json("/catalogs");
    const std::size_t logged = server_tests::count_of(server_tests::log_text(), line) - before;
    const bool marked = std::filesystem::exists(db::index_repair_marker());
    std::fprintf(stderr, "first %s second %s logged %zu fatal %d marker %d\n", first.dump().c_str(),
                 second.dump().c_str(), logged, db::DB_FATAL.load() ? 1 : 0, marked ? 1 : 0);
    // Exits instead of returning, because EXPECT_EXIT counts a return as a failure.
    std::exit(first == expected && second == expected && logged == 1 && db::DB_FATAL.load() &&
                      marked
                  ? 0
                  : 1);
}

TEST(CatalogList, DatabaseThatNoLongerAnswersIsReportedOnce) {
    server_tests::test_home();
    // The fatal flag is never lowered once raised: raise it in a child so other tests keep it
    // down.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child starts the test program afresh and runs this test again up
    // to this statement, so the setup above runs in both processes.
    EXPECT_EXIT(list_catalogs_of_a_dead_database(), ::testing::ExitedWithCode(0), "");
}

TEST(ApplePhotos, PeriodTokens) {
    struct Case {
        const char* from;
        const char* to;
        std::optional<std::string> token;
    };
    // A single day is a valid period. The reversed one fails on its order, and 2024-02-30 fails on
    // the calendar, although it has the right form and sorts before its end.
    const Case cases[] = {
        {"2024-05-01", "2024-05-01", "period:2024-05-01:2024-05-01"},
        {"2024-05-01", "2024-05-31", "period:2024-05-01:2024-05-31"},
        {"2024-05-31", "2024-05-01", std::nullopt},
        {"2024-5-1", "2024-05-01", std::nullopt},
        {"2024-02-30", "2024-03-01", std::nullopt},
        {"2024/05/01", "2024-05-02", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::apple_period_token(c.from, c.to), c.token) << c.from << " " << c.to;
}

} // namespace catalog_list_test
