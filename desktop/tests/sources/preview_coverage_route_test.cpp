// Preview coverage of the catalog the plug-in reports open, against catalog and preview files
// written with SQLite.
#include "desktop/sources/preview_coverage_route.hpp"

#include "core/tests/support/lrcat_fixture.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

namespace preview_coverage_route_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

/// An INSERT of `rows` rows into `table (column)`, the values 0 to rows - 1, in one statement.
std::string numbered_rows(const std::string& table, const std::string& column, int rows) {
    // For 3 rows the recursion yields 0, 1 and 2. Its seed row 0 exists even when `rows` is 0, so
    // the outer WHERE is needed to insert nothing in that case.
    return "INSERT INTO " + table + " (" + column + ") WITH RECURSIVE n(i) AS (SELECT 0 UNION "
           "ALL SELECT i + 1 FROM n WHERE i + 1 < " + std::to_string(rows) + ") SELECT i FROM n "
           "WHERE i < " + std::to_string(rows);
}

/// A catalog of `photos` photos at `path`, with `previews` cache entries beside it unless
/// `previews` is absent.
void catalog_with_previews(const fs::path& path, int photos, std::optional<int> previews) {
    testing_support::FixtureDb catalog(path);
    catalog.exec("CREATE TABLE Adobe_images (id_local INTEGER PRIMARY KEY, id_global TEXT)");
    catalog.exec(numbered_rows("Adobe_images", "id_global", photos));
    if (!previews) return;
    // The cache is looked for beside the catalog under its stem: "Catalog.lrcat" goes with
    // "Catalog Previews.lrdata".
    const fs::path folder = path.parent_path() / (path.stem().string() + " Previews.lrdata");
    fs::create_directories(folder);
    testing_support::FixtureDb cache(folder / "previews.db");
    cache.exec("CREATE TABLE ImageCacheEntry (imageId INTEGER)");
    cache.exec(numbered_rows("ImageCacheEntry", "imageId", *previews));
}

TEST(PreviewCoverage, CountsPreviewsOfTheOpenCatalog) {
    sources_fixture::Sources f;
    // No path reported yet, an empty path and a path to a file that does not exist give the same
    // answer.
    EXPECT_EQ(f.get_json("/catalog/preview-coverage"), (json{{"available", false}}));
    f.app().lr_catalog_path.set(std::string());
    EXPECT_EQ(f.get_json("/catalog/preview-coverage"), (json{{"available", false}}));
    f.app().lr_catalog_path.set((f.dir() / "missing.lrcat").string());
    EXPECT_EQ(f.get_json("/catalog/preview-coverage"), (json{{"available", false}}));

    struct Case {
        const char* name;
        int photos;
        std::optional<int> previews;
        json answer;
    };
    // 1 of 8 is 12.5%, which must become 13 where truncation would give 12. Zero photos must not
    // lead to a division by zero, and 3 previews for 2 photos give 150, so the share is not
    // capped. A missing preview folder means zero previews, not an unavailable answer.
    const Case cases[] = {
        {"three quarters", 200, 150, {{"available", true}, {"previews", 150}, {"total", 200}, {"pct", 75}}},
        {"a half rounds up", 8, 1, {{"available", true}, {"previews", 1}, {"total", 8}, {"pct", 13}}},
        {"no preview folder", 5, std::nullopt, {{"available", true}, {"previews", 0}, {"total", 5}, {"pct", 0}}},
        {"no photos", 0, 2, {{"available", true}, {"previews", 2}, {"total", 0}, {"pct", 0}}},
        {"more previews than photos", 2, 3, {{"available", true}, {"previews", 3}, {"total", 2}, {"pct", 150}}},
    };
    for (const Case& c : cases) {
        // The catalogs share one file name, so a folder per case keeps one case's previews from
        // being counted for another.
        const fs::path path = f.dir() / c.name / "Catalog.lrcat";
        fs::create_directories(path.parent_path());
        catalog_with_previews(path, c.photos, c.previews);
        f.app().lr_catalog_path.set(path.string());
        EXPECT_EQ(f.get_json("/catalog/preview-coverage"), c.answer) << c.name;
    }
}

/// Each file of `dir` with its bytes; of the shared-memory index only its name (readers mark
/// their place in it).
std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().string();
        // Directories and the -shm file map to an empty string but keep their key, so a file that
        // appears or vanishes still shows as a difference.
        out[name] = entry.is_regular_file() && !name.ends_with("-shm")
                        ? testing_support::read_file(entry.path())
                        : std::string();
    }
    return out;
}

TEST(PreviewCoverage, CountsRowsAWriterHoldsInTheWal) {
    sources_fixture::Sources f;
    testing_support::LrcatFixtureOptions options;
    options.wal = true;
    const auto fx = testing_support::make_lrcat_fixture(f.dir() / "live", options);
    // Stays open to the end of the test: when the last connection to a WAL database closes, SQLite
    // normally moves the log into the main file and deletes it.
    testing_support::FixtureDb writer(fx.catalog);
    // With automatic checkpoints off, the new row stays in the -wal file. A reader that looked at
    // the main file alone would count 9.
    writer.exec("PRAGMA wal_autocheckpoint=0; INSERT INTO Adobe_images (id_local, id_global)"
                " VALUES (500, 'WAL-ONLY')");
    ASSERT_TRUE(fs::exists(fx.catalog.string() + "-wal"));
    // Taken after the insert, so a later difference can only come from answering the request.
    const auto before = files_of(f.dir() / "live");
    f.app().lr_catalog_path.set(fx.catalog.string());
    const json answer = f.get_json("/catalog/preview-coverage");
    EXPECT_EQ(answer["available"], true) << answer.dump();
    EXPECT_EQ(answer["total"], 10) << answer.dump(); // the fixture's 9 and the one in the -wal
    // Reading must not write to a live catalog: a checkpoint would change the main file, and a
    // leftover journal would add a name.
    EXPECT_EQ(files_of(f.dir() / "live"), before);
}

} // namespace preview_coverage_route_test
