// Thumbnail paths, the readable-path recovery, version stamps, display cache invalidation and
// the start-up version backfill.
#include "desktop/thumbnails/thumb_files.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/small_db.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/thumbnails/hires_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Versions = std::pair<std::uint64_t, std::uint64_t>;

// Creates the missing parent folders first, since an output stream cannot open a file in a folder
// that does not exist. A file already there is overwritten.
void touch(const fs::path& path, std::string_view bytes = "jpeg") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The seconds count from 1970 and may be negative. The file clock may start at another date, so
// the value goes through from_sys instead of being used as a raw count.
void set_mtime(const fs::path& path, std::int64_t seconds) {
    const auto sys = std::chrono::sys_seconds{std::chrono::seconds{seconds}};
    fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// The shard folders are bytes 1-2 and bytes 3-4 of the safe id. A shard becomes "__" when the id
// is too short to fill it or when its cut would split a UTF-8 character. For "fp:0a1b" the safe id
// is "fp_0a1b", which gives "fp" and "_0".
TEST(ThumbFiles, PathsSplitTheSafeIdIntoTwoShards) {
    struct Case {
        std::string lr_id;
        std::string thumb; // relative to the thumbnails folder
    };
    static const Case cases[] = {
        {"3F2A9C10-77B1-4D2E", "3F/2A/3F2A9C10-77B1-4D2E.jpg"},
        {"fp:0a1b", "fp/_0/fp_0a1b.jpg"},
        {"X", "__/__/X.jpg"},
        {"ABC", "AB/__/ABC.jpg"},
        {"AB", "AB/__/AB.jpg"},
        {"a\xC3\xA9z", "__/__/a\xC3\xA9z.jpg"},         // byte 2 inside "é"
        {"ab\xC3\xA9z", "ab/\xC3\xA9/ab\xC3\xA9z.jpg"}, // "é" whole in bytes 2-4
        {"abc\xC3\xA9", "ab/__/abc\xC3\xA9.jpg"},       // byte 4 inside "é"
    };
    const fs::path root = "/data/thumbnails";
    for (const Case& c : cases) {
        // The path functions take the id already made safe, so the conversion comes first; it
        // turns the colon of "fp:" into an underscore.
        const std::string safe = lrcat::safe_lr_id(c.lr_id);
        EXPECT_EQ(server::thumb_path_for(root, safe, false), root / c.thumb) << c.lr_id;
        // Display and extra-small files use the same shards and file name as the plain thumbnail,
        // below their own "display" and "xs" folders.
        EXPECT_EQ(server::thumb_path_for(root, safe, true), root / "display" / c.thumb) << c.lr_id;
        EXPECT_EQ(server::xs_path_for(root, safe), root / "xs" / c.thumb) << c.lr_id;
    }
}

TEST(ThumbFiles, ReadPathFindsStaleStoredPaths) {
    testing_support::TempDir dir;
    const fs::path thumbs = dir.path() / "thumbnails";
    const fs::path moved = thumbs / "3F" / "2A" / "x.jpg";
    touch(moved);
    // Only the path is built here. The file must stay absent until the loop is over, because an
    // existing default file would win in each case.
    const fs::path fallback = thumbs / "3F" / "2A" / "3F2A9C10.jpg";
    const std::string absolute_old = (dir.path() / "elsewhere" / "y.jpg").string();
    touch(dir.path() / "relative" / "r.jpg");
    struct Case {
        std::optional<std::string> stored;
        fs::path expected;
    };
    // A stored path that contains the thumbnails folder, in either letter case and with either
    // kind of slash, keeps what follows that folder and is put below the present one:
    // "E:\\Photos\\Old\\THUMBNAILS\\3F\\2A\\x.jpg" becomes thumbs/3F/2A/x.jpg, which exists. A
    // missing or blank path gives the default file. "/old/thumbnails" has nothing after the folder
    // name and comes back unchanged.
    const Case cases[] = {
        {std::nullopt, fallback},
        {"  \t ", fallback},
        {"E:\\Photos\\Old\\THUMBNAILS\\3F\\2A\\x.jpg", moved},
        {"/old/data/thumbnails/3F/2A/x.jpg", moved},
        // ".." after the folder name: not re-based, the candidate comes back as given.
        {"/old/thumbnails/3F/../3F/2A/x.jpg", "/old/thumbnails/3F/../3F/2A/x.jpg"},
        {"/old/thumbnails", "/old/thumbnails"},
        {absolute_old, absolute_old},
        {"3F/2A/x.jpg", thumbs / "3F/2A/x.jpg"},
        {"../relative/r.jpg", thumbs / "../relative/r.jpg"},
    };
    for (const Case& c : cases) {
        // The view points into the case's own string, which outlives the call. It stays empty when
        // the case stores no path.
        std::optional<std::string_view> stored;
        if (c.stored) stored = *c.stored;
        EXPECT_EQ(server::thumb_read_path(thumbs, "3F2A9C10", stored), c.expected)
            << c.stored.value_or("<none>");
    }
    // The default file, once it exists, wins over any stored path.
    touch(fallback);
    EXPECT_EQ(server::thumb_read_path(thumbs, "3F2A9C10", "3F/2A/x.jpg"), fallback);
}

TEST(ThumbFiles, VersionsAreModificationTimesOrZero) {
    testing_support::TempDir dir;
    const fs::path thumbs = dir.path() / "thumbnails";
    // Neither file exists yet, and a missing file counts as version 0 without any error.
    EXPECT_EQ(server::thumb_versions(thumbs, "fp:1"), Versions(0, 0));
    const std::string safe = lrcat::safe_lr_id("fp:1");
    touch(server::thumb_path_for(thumbs, safe, false));
    set_mtime(server::thumb_path_for(thumbs, safe, false), 1'700'000'000);
    touch(server::thumb_path_for(thumbs, safe, true));
    // Versions are unsigned, so a time before 1970 is reported as 0 and does not wrap round to a
    // huge number.
    set_mtime(server::thumb_path_for(thumbs, safe, true), -50); // before 1970
    EXPECT_EQ(server::thumb_versions(thumbs, "fp:1"), Versions(1'700'000'000, 0));
}

TEST(ThumbFiles, WriteCreatesShardFoldersAndReplacesWhole) {
    testing_support::TempDir dir;
    const fs::path target = server::thumb_path_for(dir.path() / "thumbnails", "ABCD", true);
    ASSERT_TRUE(server::write_thumb_file(target, "first"));
    // The second write meets an existing target and must replace all of it: "second" is longer
    // than "first", and the file is read back whole below.
    ASSERT_TRUE(server::write_thumb_file(target, "second"));
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "second");
    // Counts everything in the shard folder, so a leftover under any name shows up, not just one
    // with an expected suffix.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path()))
        ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
    EXPECT_GT(server::thumb_version_now(), 1'600'000'000);
}

std::string cell(db::Connection& conn, const std::string& sql) {
    auto rows = conn.query(sql);
    EXPECT_TRUE(rows) << rows.error().message;
    if (!rows || rows->row_count() == 0) return "<none>";
    auto text = rows->get_text(0, 0);
    return text ? *text : "<null>";
}

TEST(ThumbFiles, StampAndInvalidateWriteTheVersionColumns) {
    server_tests::MigratedDb db;
    auto& conn = *db.conn;
    // The doubled quote in the SQL literal stores the id with'quote. The helpers below get that id
    // in its plain form, so it has to survive their statements. The four versions differ, which
    // shows exactly which column of which row was written.
    ASSERT_TRUE(
        conn.exec("INSERT INTO images (lr_id, thumb_version, display_version, "
                  "preview_path, preview_orient) VALUES "
                  "('with''quote', 5, 6, '/p/a.jpg', 'AB'), ('B', 7, 8, '/p/b.jpg', 'BC')"));
    const fs::path thumbs = db.dir.path() / "thumbnails";
    rt::Locked<server::HiresStore> hires;
    hires.with([](server::HiresStore& s) {
        s.insert("with'quote", {1});
        s.insert("B", {2});
    });

    // The flag picks the column: false writes thumb_version, true writes display_version. The
    // first row goes from 5:6 to 1234:6, the second from 7:8 to 7:99.
    server::stamp_thumb_version(conn, "with'quote", false, 1234);
    server::stamp_thumb_version(conn, "B", true, 99);
    server::stamp_thumb_version(conn, "absent", true, 1); // no row: nothing happens
    // string_agg folds the table into one cell in a fixed order, so a single comparison covers
    // both rows, including the columns that must not change.
    EXPECT_EQ(cell(conn, "SELECT string_agg(lr_id || ':' || thumb_version || ':' || "
                         "display_version, ',' ORDER BY lr_id) FROM images"),
              "B:7:99,with'quote:1234:6");

    // No display file: false, yet the entry, the version and the preview columns are cleared.
    EXPECT_FALSE(server::invalidate_display_cache(conn, thumbs, hires, "with'quote"));
    // Only B gets a display file. The returned flag tells whether a file was there to delete; the
    // clearing of the store, the version and the preview columns does not depend on it.
    const fs::path display = server::thumb_path_for(thumbs, "B", true);
    touch(display);
    EXPECT_TRUE(server::invalidate_display_cache(conn, thumbs, hires, "B"));
    EXPECT_FALSE(fs::exists(display));
    EXPECT_EQ(hires.with([](server::HiresStore& s) { return s.size(); }), 0u);
    // coalesce is needed because joining text with a NULL gives NULL, and string_agg leaves NULLs
    // out: without it, the rows with cleared preview columns would vanish from the result.
    EXPECT_EQ(cell(conn, "SELECT string_agg(lr_id || ':' || thumb_version || ':' || "
                         "display_version || ':' || coalesce(preview_path, '-') || ':' || "
                         "coalesce(preview_orient, '-'), ',' ORDER BY lr_id) FROM images"),
              "B:7:0:-:-,with'quote:1234:0:-:-");
}

TEST(ThumbFiles, StartUpBackfillsVersionsOnce) {
    server_tests::MigratedDb db;
    // The starting versions match neither the file's time nor 0, so each value expected below must
    // have been written by the backfill. "fp:none" has no files and ends at 0:0.
    ASSERT_TRUE(db.conn->exec("INSERT INTO images (lr_id, thumb_version, display_version) VALUES "
                              "('3F2A9C10-77B1', 1, 1), ('fp:none', 2, 2)"));
    const fs::path thumbs = db.dir.path() / "thumbnails";
    const fs::path file = server::thumb_path_for(thumbs, "3F2A9C10-77B1", false);
    touch(file);
    set_mtime(file, 1'650'000'000);

    // Capturing starts before the state is created and ends after the repairs, so the message is
    // found whichever of the two steps prints it.
    testing::internal::CaptureStderr();
    auto created = db.create();
    server::run_startup_repairs(created.state);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] backfilled thumb/display versions for 2 images"),
              std::string::npos)
        << err;
    auto* app = created.state.app();
    ASSERT_NE(app, nullptr);
    // The connection belongs to the writer guard, which stays alive to the end of the test. The
    // direct backfill call below works on this same connection.
    auto guard = app->db.writer.lock();
    auto& conn = guard.conn();
    EXPECT_EQ(cell(conn, "SELECT string_agg(lr_id || ':' || thumb_version || ':' || "
                         "display_version, ',' ORDER BY lr_id) FROM images"),
              "3F2A9C10-77B1:1650000000:0,fp:none:0:0");
    // The setting is what makes the backfill run once. "0" is the default passed in for a missing
    // row, so "1" must have been stored.
    EXPECT_EQ(database_migrations::get_setting(conn, "thumb_versions_backfilled", "0"), "1");

    // Marked done: a second pass reads no ids and changes nothing.
    ASSERT_TRUE(conn.exec("UPDATE images SET thumb_version = 42"));
    testing::internal::CaptureStderr();
    server::backfill_thumb_versions(conn, thumbs);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("backfilled"), std::string::npos);
    // An equal minimum and maximum prove that both rows still hold 42.
    EXPECT_EQ(cell(conn, "SELECT min(thumb_version) || '-' || max(thumb_version) FROM images"),
              "42-42");
}

// The setting may be written only after the work succeeded; otherwise a failed start would stop
// later starts from trying again.
TEST(ThumbFiles, BackfillStaysUnmarkedWhenTheIdsCannotBeRead) {
    // A database with settings but no photo table: the id query fails.
    auto database = db::Database::open_memory(testing_support::small_db_options());
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->exec("CREATE TABLE settings (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL)"));
    testing_support::TempDir dir;
    server::backfill_thumb_versions(*conn, dir.path() / "thumbnails");
    // "<unset>" is the default for a missing row, so this check also fails if some other value,
    // such as "0", had been stored.
    EXPECT_EQ(database_migrations::get_setting(*conn, "thumb_versions_backfilled", "<unset>"),
              "<unset>");
}

// Here reading the ids works and gives two of them, so the run gets as far as the update. The test
// above stops one step earlier.
TEST(ThumbFiles, BackfillStaysUnmarkedWhenTheRowsCannotBeUpdated) {
    // Photos whose table lacks the version columns: the update fails, the setting stays unset.
    auto database = db::Database::open_memory(testing_support::small_db_options());
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        conn->exec("CREATE TABLE settings (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL);"
                   "CREATE TABLE images (lr_id TEXT); INSERT INTO images VALUES ('a'), ('b')"));
    testing_support::TempDir dir;
    testing::internal::CaptureStderr();
    server::backfill_thumb_versions(*conn, dir.path() / "thumbnails");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(database_migrations::get_setting(*conn, "thumb_versions_backfilled", "<unset>"),
              "<unset>");
    EXPECT_NE(err.find("[wrenlo] thumb/display version backfill failed"), std::string::npos)
        << err;
    // The success message must not follow the failure message; it would report work that was not
    // kept.
    EXPECT_EQ(err.find("backfilled thumb/display versions"), std::string::npos) << err;
}

} // namespace
