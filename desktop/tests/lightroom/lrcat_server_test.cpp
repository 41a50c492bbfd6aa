// Server-side catalog helpers: path validation and comparison, catalog lookup, IPTC places
// applied to stored photos, Lightroom membership and photo ids.
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/lightroom/lrcat_paths.hpp"
#include "desktop/sources/path_compare.hpp"

#include "core/collections/placeholder_place.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Leaves a one-byte file at the path. The parent folder has to exist already, because an ofstream
// creates no folders and a failed open goes unreported here.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Backslashes become slashes, letters go to lower case beyond ASCII as well, and trailing slashes
// are dropped, so "//?/C:/Ä/" ends as "c:/ä". The "//?/" prefix is cut when it is complete: alone
// it leaves an empty string, while "//?" without its last slash stays as it is.
TEST(LrcatServer, NormalizesPathsForComparison) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"C:\\Cat\\A.lrcat", "c:/cat/a.lrcat"},
        {"//?/C:/Ä/", "c:/ä"},
        {"//?/", ""},
        {"//?", "//?"},
        {"/a///", "/a"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::normalize_path_for_compare(c.in), c.out) << c.in;
}

// The extension is matched without regard to case and spaces around the path are tolerated, but a
// tab, a line feed or U+0085 at the end makes the path invalid. The -wal file and the folder do
// exist, so their refusal comes from the name and from not being a regular file, not from absence.
TEST(LrcatServer, ValidatesCatalogPaths) {
    TempDir dir;
    touch(dir / "Cat.LRCAT");
    touch(dir / "x.lrcat-wal");
    fs::create_directories(dir / "folder.lrcat");
    const std::string cat = (dir / "Cat.LRCAT").string();
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {cat, true},
        {"  " + cat + "  ", true},
        {cat + "\t", false},
        {cat + "\n", false},
        {cat + "\xc2\x85", false},
        {(dir / "x.lrcat-wal").string(), false},
        {(dir / "folder.lrcat").string(), false},
        {(dir / "missing.lrcat").string(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::catalogue_lrcat_valide(c.text), c.valid) << c.text;
}

TEST(LrcatServer, ComparesCatalogFiles) {
    TempDir dir;
    touch(dir / "a.lrcat");
    // The link points back at its own folder, which gives one catalog file two different
    // spellings.
    fs::create_directory_symlink(dir.path(), dir / "link");
    // This pair is equal as text: both sides normalize to "c:/cat/a.lrcat", so no such file has to
    // exist.
    EXPECT_TRUE(server::same_catalog_file("C:\\Cat\\A.lrcat", "c:/cat/a.lrcat/"));
    EXPECT_TRUE(
        server::same_catalog_file((dir / "a.lrcat").string(), (dir / "link" / "a.lrcat").string()));
    // There is no b.lrcat, so neither the text nor the file on disk can make these two equal.
    EXPECT_FALSE(
        server::same_catalog_file((dir / "a.lrcat").string(), (dir / "link" / "b.lrcat").string()));
}

TEST(LrcatServer, CatalogPathByNameOrReport) {
    server_tests::MigratedDb db;
    ASSERT_TRUE(db.conn->exec("INSERT INTO catalogs (name, path) VALUES ('Main', '/p/Main.lrcat'),"
                              " ('Empty', '')"));
    auto created = db.create();
    auto& state = created.state;
    state.app()->lr_catalog_path.set("/reported.lrcat");
    EXPECT_EQ(server::lrcat_path_for(state, "Main"), "/p/Main.lrcat");
    // A name that is given but unknown, or stored with an empty path, yields nothing. It must not
    // fall back to the reported path, which may belong to another catalog. A blank or absent name
    // does use the report.
    EXPECT_EQ(server::lrcat_path_for(state, "Other"), std::nullopt);
    EXPECT_EQ(server::lrcat_path_for(state, "Empty"), std::nullopt);
    EXPECT_EQ(server::lrcat_path_for(state, "  "), "/reported.lrcat");
    EXPECT_EQ(server::lrcat_path_for(state, std::nullopt), "/reported.lrcat");
    // An empty report counts as no report, so callers get nullopt and not an empty path.
    state.app()->lr_catalog_path.set(std::string());
    EXPECT_EQ(server::lrcat_path_for(state, std::nullopt), std::nullopt);
}

TEST(LrcatServer, PlaceholderPlaces) {
    // Surrounding spaces and case are ignored, and the German phrase matches both with ß and with
    // SS.
    for (const char* p :
         {"Unnamed Road", " UNBENANNTE STRASSE ", "Unbenannte Straße", "rue sans nom"})
        EXPECT_TRUE(collections::is_placeholder_place(p)) << p;
    // Whole phrases are compared: "unnamed street" shares a word with a placeholder and still
    // passes as a real place. Empty text is not a placeholder either.
    for (const char* p : {"Arles", "", "unnamed street"})
        EXPECT_FALSE(collections::is_placeholder_place(p)) << p;
}

TEST(LrcatServer, AppliesIptcPlaces) {
    server_tests::MigratedDb db;
    auto& conn = *db.conn;
    // The rows differ in what protects them: a has neither position nor country, b has both, c was
    // set by hand, d has no position and a blank country. The NULL in b's location_manual counts
    // as not set by hand.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO images (lr_id, lat, lon, location, country_code, location_manual) VALUES "
        "('a', NULL, NULL, 'old', NULL, FALSE), ('b', 1, 2, 'old', 'BE', NULL),"
        "('c', NULL, NULL, 'mine', '', TRUE), ('d', NULL, NULL, NULL, '', FALSE)"));
    using O = std::optional<std::string_view>;
    // The first candidate is a placeholder and is skipped, so the trimmed "Arles" wins over the
    // state. The missing country is filled in upper case.
    ASSERT_TRUE(server::apply_iptc_place(conn, "a", O("Unnamed Road"), O(" Arles "), O("Provence"),
                                         O("fr")));
    // Both finer candidates are blank, so nothing replaces 'old' and the location is cleared. The
    // stored 'BE' is kept against the new "fr".
    ASSERT_TRUE(server::apply_iptc_place(conn, "b", O(""), O(" "), O("Provence"), O("fr")));
    ASSERT_TRUE(server::apply_iptc_place(conn, "c", O("Lyon"), {}, {}, O("fr")));
    ASSERT_TRUE(server::apply_iptc_place(conn, "d", {}, {}, O("Provence"), {}));
    auto rows = conn.query("SELECT lr_id, location, country_code FROM images ORDER BY lr_id");
    ASSERT_TRUE(rows);
    // SQL NULL is spelled out as "NULL" so that a cleared cell can be told from an empty string.
    auto cell = [&](std::size_t r, std::size_t c) { return rows->get_text(r, c).value_or("NULL"); };
    EXPECT_EQ(cell(0, 1), "Arles");
    EXPECT_EQ(cell(0, 2), "FR");
    EXPECT_EQ(cell(1, 1), "NULL"); // has a position: the state is no candidate
    EXPECT_EQ(cell(1, 2), "BE");
    // A location set by hand shields the whole row: "Lyon" is ignored, and the blank country is
    // not filled with "FR" either.
    EXPECT_EQ(cell(2, 1), "mine");
    EXPECT_EQ(cell(2, 2), "");
    EXPECT_EQ(cell(3, 1), "Provence");
    // A failure is returned to the caller's transaction, not swallowed.
    auto memory = db::Database::open_memory();
    ASSERT_TRUE(memory);
    // This database was opened without the migrated tables, so the update has no images table to
    // work on and must fail.
    auto bare = db::Connection::connect(*memory);
    ASSERT_TRUE(bare);
    EXPECT_FALSE(server::apply_iptc_place(*bare, "a", O("Arles"), {}, {}, {}));
}

TEST(LrcatServer, LightroomMembershipAndIds) {
    // A kind counts as Lightroom unless it is one of the other known kinds, spelled exactly:
    // "Folder" passes here while "folder" is refused below.
    for (const char* k : {"lightroom", "", "Folder", "LIGHTROOM"})
        EXPECT_TRUE(server::is_lightroom_kind(k)) << k;
    for (const char* k : {"apple", "folder", "havrel", "google", "lrcloud", "independent"})
        EXPECT_FALSE(server::is_lightroom_kind(k)) << k;

    server_tests::MigratedDb db;
    auto& conn = *db.conn;
    // Photo 1 lies in a folder catalog, photo 2 in one whose kind is NULL, photo 3 in a catalog
    // without a row. The last two count as Lightroom, whereas a photo or detection id that does
    // not exist does not.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO catalogs (name, path, kind) VALUES ('F', '/f', 'folder'), ('L', '/l', NULL);"
        "INSERT INTO images (id, lr_id, catalog) VALUES (1, 'x', 'F'), (2, 'y', 'L'), (3, 'z', "
        "'Nowhere');"
        "INSERT INTO detections (id, image_id) VALUES (10, 1), (11, 2), (12, 3)"));
    EXPECT_FALSE(server::image_is_lightroom(conn, 1));
    EXPECT_TRUE(server::image_is_lightroom(conn, 2));
    EXPECT_TRUE(server::image_is_lightroom(conn, 3));
    EXPECT_FALSE(server::image_is_lightroom(conn, 99));
    EXPECT_FALSE(server::detection_is_lightroom(conn, 10));
    EXPECT_TRUE(server::detection_is_lightroom(conn, 11));
    EXPECT_FALSE(server::detection_is_lightroom(conn, 99));
    auto created = db.create();
    EXPECT_EQ(server::detection_lr_id(created.state, 12), "z");
    EXPECT_EQ(server::detection_lr_id(created.state, 99), std::nullopt);
    EXPECT_EQ(server::known_lr_ids(created.state, "L"), (std::unordered_set<std::string>{"y"}));

    // Each refused character becomes one underscore, so the space and brace in "d {e}" give two.
    // Letters and digits of other scripts stay, as do hyphen and underscore.
    EXPECT_EQ(server::safe_lr_id("a/b:c.d {e}"), "a_b_c_d__e_");
    EXPECT_EQ(server::safe_lr_id("Été-٣_x"), "Été-٣_x");

    using V = std::vector<std::string>;
    // Entries are trimmed before duplicates are dropped, so " a " and "a" become one. The number
    // and the empty string are skipped without failing the request.
    EXPECT_EQ(
        server::rerun_lr_ids(nlohmann::json::parse(R"({"lr_ids": [" a ", "a", 3, "", "b"]})")),
        (V{"a", "b"}));
    // A value that is not an array, or a missing key, gives an empty list and no error.
    EXPECT_TRUE(server::rerun_lr_ids(nlohmann::json::parse(R"({"lr_ids": "a"})")).empty());
    EXPECT_TRUE(server::rerun_lr_ids(nlohmann::json::parse(R"({})")).empty());

    // The limit runs from the third argument when that is the latest: 1280 - 1100 = 180 is still
    // fresh, 181 is stale. Counted from 1000, the gap of 280 would already be too long.
    EXPECT_FALSE(server::lr_batch_is_stale(1000, 0, 1100, 1280));
    EXPECT_TRUE(server::lr_batch_is_stale(1000, 0, 1100, 1281));
    // With nothing recorded in the first three arguments, no gap is old enough. A last value that
    // lies before the first is not stale either.
    EXPECT_FALSE(server::lr_batch_is_stale(0, 0, 0, 99999));
    EXPECT_FALSE(server::lr_batch_is_stale(1000, 0, 0, 10));
}

} // namespace
