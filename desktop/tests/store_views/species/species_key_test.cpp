// The in-memory species key and the file-format SQL over real paths.
#include "desktop/store_views/species_key.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/small_db.hpp"
#include "desktop/store_views/file_format_sql.hpp"

#include <gtest/gtest.h>

namespace species_key_test {

// Runs the in-memory species key and the SQL for file formats over two tables of inputs. The first
// needs no database; the second nests the extension expression inside the bucket expression and
// lets DuckDB evaluate it on one bound path at a time.
TEST(SpeciesKey, Cases) {
    struct Case {
        bool validated;
        const char* vsp;
        const char* genus;
        const char* epithet;
        const char* label;
        std::optional<std::string> expected;
    };
    // Sources are tried in turn: the validated name if the flag is set, genus with epithet, then
    // the label. In the third row the name is blank before its bracket and the epithet is missing,
    // so the label gives "Corvus corax". A label with nothing before the bracket gives no key.
    static const Case cases[] = {
        {true, " Pica pica (Magpie)", "Corvus", "corax", "x", "Pica pica"},
        {false, "Pica pica", "Corvus", "corax", "x", "Corvus corax"},
        {true, " (Magpie)", "Corvus", "", "Corvus corax (Raven) ", "Corvus corax"},
        {false, "", "", "", "  (none)", std::nullopt},
        {false, "", "", "", "", std::nullopt},
        {true, "\u00a0Pica pica\u2003(Magpie)", "", "", "", "Pica pica"}, // Unicode blanks
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::species_key(c.validated, c.vsp, c.genus, c.epithet, c.label), c.expected)
            << c.vsp << "|" << c.label;
}

TEST(FileFormatSql, BucketsOfPaths) {
    auto database = db::Database::open_memory(testing_support::small_db_options());
    auto conn = db::Connection::connect(*database);
    struct Case {
        const char* path;
        const char* bucket;
    };
    // Letter case does not matter, and spellings share a bucket: "x.HEIF" goes to HEIC. The dot in
    // "/a/b.d/file" belongs to a folder, so that path has no extension and gets an empty bucket,
    // not null.
    static const Case cases[] = {
        {"D:\\Photos\\IMG_001.CR3", "RAW"},
        {"/a/b/pic.jpeg", "JPEG"},
        {"/a/b.d/file", ""},
        {"scan.webp", "WEBP"},
        {"x.HEIF", "HEIC"},
        {"/p/t.tif", "TIFF"},
    };
    // The cast gives the bare placeholder a type, and the subquery gives the path a column name
    // the extension expression can refer to.
    const std::string sql = "SELECT " +
                            server::format_bucket_of_ext_sql(server::ext_of_sql("t.p")) +
                            " FROM (SELECT CAST(? AS TEXT) AS p) t";
    for (const Case& c : cases) {
        auto rows = conn->execute(sql, {c.path});
        ASSERT_TRUE(rows) << rows.error().message;
        EXPECT_EQ(rows->get_text(0, 0), c.bucket) << c.path;
    }
}

} // namespace species_key_test
