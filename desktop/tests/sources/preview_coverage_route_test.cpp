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
    const fs::path folder = path.parent_path() / (path.stem().string() + " Previews.lrdata");
    fs::create_directories(folder);
    testing_support::FixtureDb cache(folder / "previews.db");
    cache.exec("CREATE TABLE ImageCacheEntry (imageId INTEGER)");
    cache.exec(numbered_rows("ImageCacheEntry", "imageId", *previews));
}

TEST(PreviewCoverage, CountsPreviewsOfTheOpenCatalog) {
    sources_fixture::Sources f;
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
    const Case cases[] = {
        {"three quarters", 200, 150, {{"available", true}, {"previews", 150}, {"total", 200}, {"pct", 75}}},
        {"a half rounds up", 8, 1, {{"available", true}, {"previews", 1}, {"total", 8}, {"pct", 13}}},
        {"no preview folder", 5, std::nullopt, {{"available", true}, {"previews", 0}, {"total", 5}, {"pct", 0}}},
        {"no photos", 0, 2, {{"available", true}, {"previews", 2}, {"total", 0}, {"pct", 0}}},
        {"more previews than photos", 2, 3, {{"available", true}, {"previews", 3}, {"total", 2}, {"pct", 150}}},
    };
    for (const Case& c : cases) {
        const fs::path path = f.dir() / c.name / "Catalog.lrcat";
        fs::create_directories(path.parent_path());
        catalog_with_previews(path, c.photos, c.previews);
        f.app().lr_catalog_path.set(path.string());
        EXPECT_EQ(f.get_json("/catalog/preview-coverage"), c.answer) << c.name;
    }
}

} // namespace preview_coverage_route_test
