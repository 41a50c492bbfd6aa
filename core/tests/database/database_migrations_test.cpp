// The migration runner: bookkeeping in schema_version, re-runs, interrupted scripts, upgrades of
// databases holding rows, the parked-columns sync and the one-time exposure rewrite.
#include "core/database/database_migrations.hpp"
#include "core/hash/blake3.hpp"
#include "core/tests/database/database_test_support.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

using database_migrations::Migration;
using database_test::scalar;

// ASSERT returns from this helper alone. A failed statement marks the test as failed, but the
// caller goes on with its next line.
void exec_ok(db::Connection& conn, const std::string& sql) {
    auto r = conn.exec(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
}

// The query sets no order, so the names are sorted here and callers must sort what they compare
// with. A failed query is reported and gives an empty list.
std::vector<std::string> recorded_versions(db::Connection& conn) {
    auto r = conn.query("SELECT version FROM schema_version");
    EXPECT_TRUE(r) << r.error().message;
    std::vector<std::string> out;
    for (std::size_t i = 0; r && i < r->row_count(); ++i) out.push_back(*r->get_text(i, 0));
    std::sort(out.begin(), out.end());
    return out;
}

// Keeps the order of the remaining scripts. A name that is not in the list removes nothing, so a
// misspelt one would quietly return them all.
std::vector<Migration> scripts_without(std::string_view name) {
    std::vector<Migration> out;
    for (const Migration& m : database_migrations::migrations())
        if (m.name != name) out.push_back(m);
    return out;
}

// Pins the size, both ends and one spot where list order and name order differ. The scripts run in
// list order, so sorting the list by name would change what is applied first.
TEST(DatabaseMigrations, ListHasUniqueNamesInItsOwnOrder) {
    const auto list = database_migrations::migrations();
    ASSERT_EQ(list.size(), 78u);
    EXPECT_EQ(list.front().name, "001_initial");
    EXPECT_EQ(list[49].name, "052_keyword_live_marks");
    EXPECT_EQ(list[50].name, "052_detection_embeddings"); // not sorted by name
    EXPECT_EQ(list.back().name, "104_file_mount_top");
    std::vector<std::string_view> names;
    for (const Migration& m : list) names.push_back(m.name);
    std::sort(names.begin(), names.end());
    // In a sorted list equal names are neighbours, so finding no equal pair proves that all names
    // are unique.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // The exposure repair is recorded in schema_version next to the scripts. A script of the same
    // name would make one look applied because of the other.
    EXPECT_FALSE(std::binary_search(names.begin(), names.end(),
                                    database_migrations::exposure_repair_name));
}

// Databases hold these 78 scripts as applied by name: their names, order and texts stay as they
// are wherever the scripts are kept; new scripts only come after them.
TEST(DatabaseMigrations, TheScriptsDatabasesHoldKeepTheirNamesOrderAndTexts) {
    const auto list = database_migrations::migrations();
    ASSERT_GE(list.size(), 78u);
    hash::Blake3 digest;
    // Limited to the first 78, so appending a script leaves the digest as it is, while a change to
    // an older one, even a space in its SQL, alters it.
    for (const Migration& m : list.first(78)) {
        digest.update(m.name);
        // The zero byte marks where the name ends and the SQL begins; without it, moving a
        // character from one to the other would give the same digest. The length is given because
        // a view made from the bare literal would stop at the zero and be empty.
        digest.update(std::string_view("\0", 1));
        digest.update(m.sql);
        digest.update(std::string_view("\0", 1));
    }
    EXPECT_EQ(digest.finalize_hex(),
              "7784ddcb6afcd3d1a759aefb68626d0af57ecc2de3d873642965412ba25dd413");
}

TEST(DatabaseMigrations, FreshDatabaseRecordsEveryScriptAndTheRepair) {
    auto db = database_test::open_memory_db();
    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;

    // Built from the list and sorted, to match the sorted result of recorded_versions. The 78
    // scripts and the one repair make the 79 entries checked below.
    std::vector<std::string> expected;
    for (const Migration& m : database_migrations::migrations()) expected.emplace_back(m.name);
    expected.emplace_back(database_migrations::exposure_repair_name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded_versions(db.conn), expected);
    EXPECT_EQ(expected.size(), 79u);
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM schema_version WHERE applied_at IS NULL"), "0");
}

// A second open runs nothing: a script that resets data (030) would otherwise undo this row.
TEST(DatabaseMigrations, SecondRunExecutesNoScript) {
    testing_support::TempDir dir;
    {
        auto db = database_test::open_db(dir / "wrenlo.duckdb");
        ASSERT_TRUE(database_migrations::run_migrations(db.conn));
        // These rows hold values that the migrations would alter: an empty catalog is filled in
        // and the aperture '8' rewritten to 'f/8.0' when the scripts run over older rows, as the
        // upgrade test below shows. Finding them unchanged after the second open means that
        // nothing was run again.
        exec_ok(db.conn, "INSERT INTO sessions (catalog, source) VALUES ('Cat', 'lr_plugin')");
        exec_ok(db.conn, "INSERT INTO images (lr_id, session_id, catalog, aperture) "
                         "VALUES ('a', 1, '', '8')");
        exec_ok(db.conn, "INSERT INTO detections (image_id, session_id, insect_gated, "
                         "candidates_geo) VALUES (1, 1, TRUE, '[]')");
    }
    auto db = database_test::open_db(dir / "wrenlo.duckdb");
    // Taken before the second run, so that both dumps come from the same reopened file.
    const std::string before = database_test::schema_dump(db.conn);
    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM schema_version"), "79");
    EXPECT_EQ(scalar(db.conn, "SELECT insect_gated FROM detections"), "true");
    EXPECT_EQ(scalar(db.conn, "SELECT candidates_geo FROM detections"), "[]");
    // Gives "|8" when the catalog is still empty and the aperture is still the bare number.
    EXPECT_EQ(scalar(db.conn, "SELECT catalog || '|' || aperture FROM images"), "|8");
    EXPECT_EQ(database_test::schema_dump(db.conn), before);
}

TEST(DatabaseMigrations, MissingEarlierScriptIsAppliedAndLaterOnesKept) {
    auto db = database_test::open_memory_db();
    // Simulates a database that received later scripts but lacks one from the middle, so the
    // runner has to look up each name and cannot just continue after the last one recorded.
    const auto partial = scripts_without("045_havrel_link");
    ASSERT_TRUE(database_migrations::apply_scripts(db.conn, partial));
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM information_schema.tables "
                              "WHERE table_name = 'changes'"),
              "0");
    const std::string stack_row =
        "SELECT CAST(applied_at AS VARCHAR) FROM schema_version WHERE version = "
        "'046_stack_exclusions'";
    // The time at which a later script was recorded. If the runner had applied and recorded it
    // again, this value could change.
    const std::string applied_046 = scalar(db.conn, stack_row);

    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM schema_version"), "79");
    EXPECT_EQ(scalar(db.conn, stack_row), applied_046);
    // One column in each of the two tables gives 2.
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM information_schema.columns "
                              "WHERE table_name IN ('images', 'parked_images') "
                              "AND column_name = 'frame_phash'"),
              "2");
    // The changes table was absent above, so this insert shows that the late script now ran and
    // did not merely get its name recorded.
    exec_ok(db.conn, "INSERT INTO changes (lr_id, kind) VALUES ('a', 'analysis')");
}

// A script stopped after its first statement is not recorded; the next open runs it again from
// the top and the database ends as a fresh one would.
TEST(DatabaseMigrations, InterruptedScriptRunsAgainFromItsFirstStatement) {
    testing_support::TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    const auto full = database_migrations::migrations();
    // The position of the script to interrupt. find_if returns the end when the name is gone,
    // which makes the index equal to the size and is caught by the next assertion.
    const auto index = static_cast<std::size_t>(
        std::find_if(full.begin(), full.end(),
                     [](const Migration& m) { return m.name == "045_havrel_link"; }) -
        full.begin());
    ASSERT_LT(index, full.size());
    {
        auto db = database_test::open_db(path);
        // Applies exactly the scripts in front of the chosen one, so the broken version below
        // meets the state the real one expects.
        ASSERT_TRUE(database_migrations::apply_scripts(db.conn, full.first(index)));
        exec_ok(db.conn, "INSERT INTO images (lr_id) VALUES ('a')");
        // Bears the real script's name but fails at its second statement: the column is added
        // first, then error() makes DuckDB raise the given text.
        const Migration broken{"045_havrel_link",
                               "ALTER TABLE images ADD COLUMN IF NOT EXISTS rev BIGINT;\n"
                               "SELECT error('interrupted');"};
        // The span covers a single object, which has to stay alive for the whole call.
        auto r = database_migrations::apply_scripts(db.conn, std::span(&broken, 1));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, Errc::database);
        // The message must name the script as well as the database's own reason, so that a failed
        // upgrade can be traced to its script.
        EXPECT_NE(r.error().message.find("045_havrel_link"), std::string::npos);
        EXPECT_NE(r.error().message.find("interrupted"), std::string::npos);
        EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM schema_version "
                                  "WHERE version = '045_havrel_link'"),
                  "0");
        // The connection is left usable, outside any transaction.
        exec_ok(db.conn, "INSERT INTO images (lr_id) VALUES ('b')");
    }
    auto db = database_test::open_db(path);
    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM schema_version"), "79");
    // Joining text with a NULL gives NULL, and string_agg leaves NULLs out. The result "a0,b0"
    // therefore shows that both rows, including the one inserted after the failure, had rev filled
    // with 0.
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(lr_id || rev, ',' ORDER BY lr_id) FROM images"),
              "a0,b0");
}

// DuckDB refuses to commit an ALTER of a table after rows of it changed in the same transaction;
// such a script still goes through, statement by statement, and is recorded.
TEST(DatabaseMigrations, ScriptRefusedAsATransactionRunsStatementByStatement) {
    auto db = database_test::open_memory_db();
    // The second script changes rows and then alters the same table, which is the refused
    // combination. Its WHERE clause and IF NOT EXISTS let it be repeated: rows already raised to
    // 11 and 12 are no longer below 10.
    static const Migration list[] = {
        {"900_table", "CREATE TABLE IF NOT EXISTS t (a INTEGER); INSERT INTO t VALUES (1), (2);"},
        {"901_update_then_alter", "UPDATE t SET a = a + 10 WHERE a < 10;\n"
                                  "ALTER TABLE t ADD COLUMN IF NOT EXISTS b INTEGER;"},
    };
    auto r = database_migrations::apply_scripts(db.conn, list);
    ASSERT_TRUE(r) << r.error().message;
    // The values 1 and 2 become 11 and 12 exactly once; an update applied twice would give 21 and
    // 22. The new column is empty, which coalesce shows as 0.
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(a || ':' || coalesce(b, 0), ',' ORDER BY a) "
                              "FROM t"),
              "11:0,12:0");
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(version, ',' ORDER BY version) "
                              "FROM schema_version"),
              "900_table,901_update_then_alter");
}

// Every script can run again in full over its own result, which is what makes an interrupted
// script safe to repeat whatever statement it stopped at.
TEST(DatabaseMigrations, EveryScriptRunsAgainOverItsOwnResult) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    const std::string before = database_test::schema_dump(db.conn);
    // The settings are compared next to the schema, so that a script overwriting a value instead
    // of adding a missing one shows as well.
    const std::string settings_before =
        scalar(db.conn, "SELECT string_agg(key || '=' || value, ',' ORDER BY key) FROM settings");
    for (const Migration& m : database_migrations::migrations()) {
        // Executes the SQL directly, past the record of applied scripts. EXPECT and not ASSERT, so
        // one run names each script that cannot be repeated.
        auto r = db.conn.exec(m.sql);
        EXPECT_TRUE(r) << m.name << ": " << (r ? "" : r.error().message);
    }
    EXPECT_EQ(database_test::schema_dump(db.conn), before);
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(key || '=' || value, ',' ORDER BY key) "
                              "FROM settings"),
              settings_before);
}

// A database of an early version, holding photos and detections that reference them, goes
// through every later script (with their fills) in one open.
TEST(DatabaseMigrations, UpgradesADatabaseHoldingRows) {
    testing_support::TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    {
        auto db = database_test::open_db(path);
        // The later scripts will find rows to convert, which a fresh database does not offer them.
        ASSERT_TRUE(database_migrations::apply_scripts(
            db.conn, database_migrations::migrations().first(16))); // up to 016_develop_sig
        exec_ok(db.conn, "INSERT INTO sessions (catalog, source) VALUES (NULL, 'lr_plugin')");
        exec_ok(db.conn, "INSERT INTO catalogs (name, path) VALUES ('Birds', '/c/Birds.lrcat')");
        // Each row carries awkward values for the later clean-up: 'a' has a latitude out of range
        // and a lens of nothing but separators, 'b' has a comma as decimal mark and stray quotes,
        // 'c' has half a coordinate pair, and 'd' has an infinite latitude and a zero focal
        // length.
        exec_ok(db.conn, R"sql(
INSERT INTO images (lr_id, session_id, catalog, lat, lon, camera_make, camera_model, lens,
                    focal_length, aperture, shutter_speed) VALUES
    ('a', 1, '', 200, 10, 'Canon', 'Canon EOS R5" 0x1', ' , ', '600 mm', '8', '1/2000'),
    ('b', 1, 'Birds', 45.5, 6.25, '""', 'Z 9', 'NIKKOR "Z"', '24,5 mm', 'f/11.0', '0.5'),
    ('c', 1, NULL, NULL, 12, NULL, NULL, NULL, 'n/a', 'n/a', '2'),
    ('d', 1, 'Birds', 'inf'::REAL, 0, NULL, NULL, NULL, '0 mm', NULL, 'Auto'))sql");
        // The images received ids 1 to 4 in insertion order, so these detections refer to 'a' and
        // 'b'. The scripts thus have to alter and update images while other rows point to them.
        exec_ok(db.conn, "INSERT INTO detections (image_id, session_id, animal_class) "
                         "VALUES (1, 1, 'bird'), (2, 1, 'mammal')");
        exec_ok(db.conn, "INSERT INTO pending_keywords (lr_id, catalog, op, keywords) "
                         "VALUES ('a', '', 'write', '[]')");
    }
    auto db = database_test::open_db(path);
    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;

    struct Case {
        const char* sql;
        const char* expected;
    };
    // Text is cut at the first double quote: 'Canon EOS R5" 0x1' keeps 'Canon EOS R5', and '""'
    // becomes NULL. Coordinates survive as a valid pair or not at all, so just 'b' keeps its own.
    // '24,5 mm' gives 24.5 and '0 mm' gives NULL. Exposure texts are unified, as in '8' to
    // 'f/8.0', 'f/11.0' to 'f/11' and '0.5' to '1/2 s', while 'n/a' and 'Auto' stay. NULLs are
    // shown as '-' through coalesce, because string_agg would otherwise drop the row unseen.
    static const Case cases[] = {
        {"SELECT string_agg(catalog, ',' ORDER BY lr_id) FROM images",
         "Non classé,Birds,Non classé,Birds"},
        {"SELECT catalog FROM sessions", "Non classé"},
        {"SELECT catalog FROM pending_keywords", "Non classé"},
        {"SELECT kind || '/' || scan_armed FROM catalogs", "lightroom/true"},
        {"SELECT string_agg(coalesce(camera_make, '-') || '|' || coalesce(camera_model, '-') || "
         "'|' || coalesce(lens, '-'), ',' ORDER BY lr_id) FROM images",
         "Canon|Canon EOS R5|-,-|Z 9|NIKKOR,-|-|-,-|-|-"},
        {"SELECT string_agg(coalesce(lat::VARCHAR, '-') || ' ' || coalesce(lon::VARCHAR, '-'), "
         "',' ORDER BY lr_id) FROM images",
         "- -,45.5 6.25,- -,- -"},
        {"SELECT string_agg(coalesce(focal_mm::VARCHAR, '-'), ',' ORDER BY lr_id) FROM images",
         "600.0,24.5,-,-"},
        {"SELECT string_agg(coalesce(aperture, '-'), ',' ORDER BY lr_id) FROM images",
         "f/8.0,f/11,n/a,-"},
        {"SELECT string_agg(shutter_speed, ',' ORDER BY lr_id) FROM images",
         "1/2000 s,1/2 s,2 s,Auto"},
        // Fills of the scripts that came after the rows (the earlier ones found no rows).
        {"SELECT string_agg(rev || ':' || location_manual || ':' || dxo_pending, ',' "
         "ORDER BY lr_id) FROM images",
         "0:false:false,0:false:false,0:false:false,0:false:false"},
        {"SELECT string_agg(bioclip_attempts || ':' || insect_gated || ':' || blur_gated || ':' || "
         "low_quality_gated || ':' || breed_manual, ',' ORDER BY id) FROM detections",
         "0:false:false:false:false,0:false:false:false:false"},
        {"SELECT COUNT(*) FROM parked_images", "0"},
    };
    // EXPECT keeps going after a mismatch, so one run lists each query whose result differs.
    for (const auto& c : cases) EXPECT_EQ(scalar(db.conn, c.sql), c.expected) << c.sql;

    // The rows are still usable: a referenced photo can be updated and a new one stored.
    exec_ok(db.conn, "UPDATE images SET geo_city = 'Annecy', rev = rev + 1 WHERE lr_id = 'b'");
    exec_ok(db.conn, "INSERT INTO images (lr_id) VALUES ('e')");
    // Four photos were stored before the upgrade, so the next id is 5: the numbering went on and
    // did not restart.
    EXPECT_EQ(scalar(db.conn, "SELECT id FROM images WHERE lr_id = 'e'"), "5");
}

TEST(DatabaseMigrations, RowsOfTheFirstVersionGetEveryFill) {
    auto db = database_test::open_memory_db();
    // Applies the first script alone, the earliest state a database with rows can have. The test
    // above starts at the sixteenth, where the fills of the scripts before it had found no rows.
    ASSERT_TRUE(database_migrations::apply_scripts(db.conn,
                                                   database_migrations::migrations().first(1)));
    exec_ok(db.conn, "INSERT INTO sessions (catalog) VALUES ('Birds')");
    exec_ok(db.conn, "INSERT INTO images (lr_id, session_id, catalog) VALUES ('a', 1, 'Birds')");
    exec_ok(db.conn, "INSERT INTO detections (image_id, session_id) VALUES (1, 1)");
    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    // In SQL, joining with || gives NULL as soon as one part is NULL. A single column left
    // unfilled would therefore spoil the whole text, so this one comparison covers each listed
    // column.
    EXPECT_EQ(scalar(db.conn, "SELECT rating || ':' || thumb_version || ':' || display_version || "
                              "':' || rev || ':' || location_manual || ':' || dxo_pending "
                              "FROM images"),
              "0:0:0:0:false:false");
    EXPECT_EQ(scalar(db.conn, "SELECT rtdetr_confidence || ':' || keywords_written || ':' || "
                              "manual || ':' || aesthetics_score || ':' || bioclip_attempts || ':' "
                              "|| insect_gated || ':' || blur_gated || ':' || low_quality_gated || "
                              "':' || breed_manual || ':' || state FROM detections"),
              "1.0:false:false:0.0:0:false:false:false:false:to_review");
}

TEST(DatabaseMigrations, HandSetPlacesGetACountryWideAccuracy) {
    auto db = database_test::open_memory_db();
    const auto list = database_migrations::migrations();
    // Stops before the accuracy is filled in, so that the rows below are already there when it
    // happens.
    ASSERT_TRUE(database_migrations::apply_scripts(db.conn, list.first(33))); // up to 033
    // The four rows cover the flag set, cleared and NULL with coordinates, and the flag set
    // without any.
    exec_ok(db.conn, R"sql(
INSERT INTO images (lr_id, lat, lon, location_manual) VALUES
    ('manual', 1, 2, TRUE), ('auto', 1, 2, FALSE), ('unset', 1, 2, NULL),
    ('manual-nowhere', NULL, NULL, TRUE))sql");
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    // Both conditions are needed: of the four rows, just 'manual' has the flag and a position. A
    // NULL flag counts as not set by hand.
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(lr_id || '=' || "
                              "coalesce(location_accuracy_m::VARCHAR, '-'), ',' ORDER BY lr_id) "
                              "FROM images"),
              "auto=-,manual=500000,manual-nowhere=-,unset=-");
}

TEST(DatabaseMigrations, ParkedTablesGainColumnsAddedLater) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    exec_ok(db.conn, "ALTER TABLE images ADD COLUMN extra_note VARCHAR");
    // A double quote inside an identifier is written twice, so this column is named odd"name. The
    // name and the two-part type check that the sync quotes names and carries over full type
    // texts.
    exec_ok(db.conn, "ALTER TABLE images ADD COLUMN \"odd\"\"name\" DECIMAL(9,2)");
    exec_ok(db.conn, "ALTER TABLE detections ADD COLUMN extra_score DOUBLE");
    // A column unknown to images. The sync must leave it alone, since it adds missing columns and
    // does not remove surplus ones.
    exec_ok(db.conn, "ALTER TABLE parked_images ADD COLUMN parked_only INTEGER");

    auto r = database_migrations::sync_parked_columns(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    // Ends after the equals sign, so each use supplies the quoted table name and may add a further
    // condition.
    const std::string columns = "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER "
                                "BY ordinal_position) FROM information_schema.columns WHERE "
                                "table_name = ";
    // Looks at the end of the table, from position 67 on. The new columns are appended after
    // parked_only, in the order in which images has them, so from here on the two tables no longer
    // agree by position.
    EXPECT_EQ(scalar(db.conn, columns + "'parked_images' AND ordinal_position > 66"),
              "file_birth_ns BIGINT, file_mount_top VARCHAR, parked_only INTEGER, extra_note "
              "VARCHAR, odd\"name DECIMAL(9,2)");
    // A column the scripts add to `images` after the copies were made reaches both.
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(table_name || ' ' || data_type, ', ' ORDER BY "
                              "table_name) FROM information_schema.columns WHERE column_name = "
                              "'file_birth_ns'"),
              "images BIGINT, parked_images BIGINT, retired_images BIGINT");
    EXPECT_EQ(scalar(db.conn, "SELECT string_agg(table_name || ' ' || data_type, ', ' ORDER BY "
                              "table_name) FROM information_schema.columns WHERE column_name = "
                              "'file_mount_top'"),
              "images VARCHAR, parked_images VARCHAR, retired_images VARCHAR");
    // Position 44 is the column just added to detections, so the sync covers this pair as well as
    // the images.
    EXPECT_EQ(scalar(db.conn, columns + "'parked_detections' AND ordinal_position > 43"),
              "extra_score DOUBLE");

    // A park copies by name, new columns included.
    exec_ok(db.conn, "INSERT INTO images (lr_id, extra_note) VALUES ('x', 'kept')");
    // BY NAME is required because the positions differ: by position, extra_note would land in
    // parked_only. Columns that the source lacks are left at their default.
    exec_ok(db.conn, "INSERT INTO parked_images BY NAME SELECT * FROM images");
    EXPECT_EQ(scalar(db.conn, "SELECT extra_note FROM parked_images"), "kept");
    // So does the copy of a photo a scan keeps aside.
    exec_ok(db.conn, "INSERT INTO retired_images BY NAME SELECT *, 7 AS retired_at FROM images");
    // extra_note was added to images alone, so finding it here shows that the sync extends
    // retired_images too. The extra retired_at comes from the SELECT.
    EXPECT_EQ(scalar(db.conn, "SELECT extra_note || ' ' || retired_at FROM retired_images"), "kept 7");

    // A second sync has nothing to add and must leave the schema exactly as it was.
    const std::string before = database_test::schema_dump(db.conn);
    ASSERT_TRUE(database_migrations::sync_parked_columns(db.conn));
    EXPECT_EQ(database_test::schema_dump(db.conn), before);
}

TEST(DatabaseMigrations, ParkedColumnsSyncSkipsMissingParkedTables) {
    auto db = database_test::open_memory_db();
    // Ten scripts in, the parked tables do not exist yet. The sync must succeed and must not
    // create them, as the count below shows.
    ASSERT_TRUE(database_migrations::apply_scripts(db.conn,
                                                   database_migrations::migrations().first(10)));
    auto r = database_migrations::sync_parked_columns(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM information_schema.tables "
                              "WHERE table_name LIKE 'parked_%'"),
              "0");
}

TEST(DatabaseMigrations, ExposureRewriteRunsOncePerDatabase) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    // Inserted after the migrations, so these texts are still in their raw form. The rows mix
    // apertures and speeds already near the final form with bare numbers, 'n/a' and NULL.
    exec_ok(db.conn, R"sql(
INSERT INTO images (lr_id, aperture, shutter_speed) VALUES
    ('a', 'f/8', '1/2000'), ('b', '11', '0.5'), ('c', 'n/a', '2'), ('d', NULL, 'n/a'),
    ('e', 'f/8', '1/250 sec.'))sql");
    exec_ok(db.conn, "INSERT INTO parked_images (lr_id, aperture, shutter_speed) "
                     "VALUES ('p', 'F2.8', '0.004')");
    // Removing the mark is what makes the next run treat the rewrite as still to be done; the
    // scripts themselves stay recorded and are skipped.
    exec_ok(db.conn, "DELETE FROM schema_version WHERE version = '090_exposure_canonical'");

    auto r = database_migrations::run_migrations(db.conn);
    ASSERT_TRUE(r) << r.error().message;
    const std::string images = "SELECT string_agg(lr_id || ' ' || coalesce(aperture, '-') || ' ' "
                               "|| shutter_speed, ', ' ORDER BY lr_id) FROM ";
    // A speed below one second becomes a fraction, so 0.5 reads '1/2 s' and, in the parked row,
    // 0.004 reads '1/250 s'. A value of 2 becomes '2 s', the ending 'sec.' is shortened to 's',
    // and 'n/a' is kept.
    EXPECT_EQ(scalar(db.conn, images + "images"),
              "a f/8.0 1/2000 s, b f/11 1/2 s, c n/a 2 s, d - n/a, e f/8.0 1/250 s");
    EXPECT_EQ(scalar(db.conn, images + "parked_images"), "p f/2.8 1/250 s");
    // The run put the mark back, once, which is what stops the next rewrite.
    EXPECT_EQ(scalar(db.conn, "SELECT COUNT(*) FROM schema_version "
                              "WHERE version = '090_exposure_canonical'"),
              "1");

    // Marked done: later texts are left as they are.
    exec_ok(db.conn, "INSERT INTO images (lr_id, aperture) VALUES ('z', '5.6')");
    // Called directly and not through the runner, so the function itself must check the mark.
    // Without that check '5.6' would have been rewritten as 'f/5.6'.
    ASSERT_TRUE(database_migrations::canonicalize_stored_exposure(db.conn));
    EXPECT_EQ(scalar(db.conn, "SELECT aperture FROM images WHERE lr_id = 'z'"), "5.6");
}

TEST(DatabaseMigrations, FailuresAreReturnedAsDatabaseErrors) {
    auto db = database_test::open_memory_db();
    ASSERT_TRUE(database_migrations::run_migrations(db.conn));
    exec_ok(db.conn, "DROP TABLE parked_images");
    // A view takes the table's name, so the sync finds parked_images with columns missing, but
    // DuckDB refuses to add a column to a view. This gives a failure that a merely absent table
    // does not, since that one is skipped.
    exec_ok(db.conn, "CREATE VIEW parked_images AS SELECT 1 AS id");
    auto r = database_migrations::sync_parked_columns(db.conn);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, Errc::database);
    EXPECT_FALSE(r.error().message.empty());
}

} // namespace
