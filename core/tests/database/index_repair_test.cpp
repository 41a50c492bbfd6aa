// Index repair at start-up, table rebuilds that keep rows and indexes, pruning with fallback,
// fatal-error marker.
#include "core/database/index_repair.hpp"
#include "core/tests/db/db_test_support.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace {

using db_test::count;
using db_test::index_names;
using testing_support::TempDir;

// EXPECT_TRUE rather than ASSERT_TRUE, because gtest's ASSERT macros only compile in functions
// that return void. The returned connection is all that callers hold of the database.
db::Connection migrated() {
    auto conn = testing_support::connect_migrated_memory();
    EXPECT_TRUE(conn) << conn.error().message;
    return std::move(*conn);
}

// Three photos; detections: 1 and 2 on photo 1, 3 rejected on photo 2, 4 on photo 3.
void seed(db::Connection& conn) {
    // Photos go in first, since the detections below name them by ids 1 to 3. Those numbers hold
    // only on a database that has not given out a photo id yet, so seed a fresh copy, once.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO images (lr_id, catalog) VALUES ('p1', 'c'), ('p2', 'c'), ('p3', 'd')"));
    // These rows take ids 1 to 4, so the next detection gets 5. Dropping the single rejected row
    // leaves 3; the tests below count on both numbers.
    ASSERT_TRUE(conn.exec("INSERT INTO detections (image_id, state, rtdetr_confidence) VALUES "
                          "(1, 'to_review', 0.9), (1, 'validated', 0.8), (2, 'rejected', 0.3), "
                          "(3, 'to_review', 0.7)"));
}

// Sorted and comma-joined, the form index_names is compared in. The whole string is compared, so
// an extra index fails a test just as a lost one does; a migration that changes the indexes of
// these tables has to change these lists too.
const char* const detection_indexes =
    "idx_det_aesthetics,idx_det_filter,idx_det_rtdetr_conf,idx_det_tax";
const char* const image_indexes = "idx_img_session,idx_img_shot";

TEST(IndexRepair, NoMarkerRunsNothingAndLogsNothing) {
    db_test::LogCapture log;
    TempDir data;
    auto conn = migrated();
    db::repair_indexes_if_marked(conn, data.path());
    // Asks for no log file at all, which is stricter than finding no repair message in it.
    EXPECT_FALSE(std::filesystem::exists(log.log_file()));
}

TEST(IndexRepair, MarkedRepairRecreatesEveryIndexAndRemovesTheMarker) {
    struct Case {
        const char* marker;
        // Pasted unescaped into the regex below, so a new case with characters such as "(" or "."
        // would need escaping.
        const char* origin_in_log;
    };
    // The marker's presence starts the repair and its text only names the origin: a trailing
    // newline is trimmed, text without one is taken as it is, and a marker of nothing but
    // whitespace still repairs, logged as "origine inconnue".
    static const Case cases[] = {
        {"prune_detections\n", "prune_detections"},
        {" \n\t \n", "origine inconnue"},
        {"/catalogs", "/catalogs"},
    };
    // Each case gets its own log, folder and database, because a repair removes the marker and
    // restores the index that the next case needs to be missing.
    for (const auto& c : cases) {
        db_test::LogCapture log;
        TempDir data;
        auto conn = migrated();
        seed(conn);
        // An index lost by an older, interrupted repair comes back from the schema.
        ASSERT_TRUE(conn.exec("DROP INDEX idx_det_aesthetics"));
        testing_support::write_file(db::index_repair_marker(data.path()), c.marker);

        db::repair_indexes_if_marked(conn, data.path());

        EXPECT_FALSE(std::filesystem::exists(db::index_repair_marker(data.path()))) << c.marker;
        EXPECT_EQ(index_names(conn, "detections"), detection_indexes);
        EXPECT_EQ(index_names(conn, "images"), image_indexes);
        EXPECT_EQ(count(conn, "SELECT count(*) FROM detections"), 4);
        // The figures count indexes, not rows: images logs 2 although seed put 3 photos in it.
        // Only the duration is left open.
        const std::regex line(
            std::string(" \\[wrenlo\\] index refaits après une FATAL précédente \\(") +
            c.origin_in_log + "\\) : detections:4, images:2 en [0-9]+ms\n");
        EXPECT_TRUE(std::regex_search(log.text(), line)) << log.text();
    }
}

TEST(IndexRepair, FailingTableKeepsTheMarkerAndStops) {
    db_test::LogCapture log;
    TempDir data;
    // A database whose detections table is gone: its schema indexes cannot be re-created.
    auto conn = migrated();
    // With the table gone, the first index to re-create, idx_det_aesthetics, already fails, and
    // that is the name the log has to give.
    ASSERT_TRUE(conn.exec("DROP TABLE detections"));
    testing_support::write_file(db::index_repair_marker(data.path()), "prune_detections\n");

    db::repair_indexes_if_marked(conn, data.path());

    // The marker has to outlive a failed repair, as it is what makes the next start try again.
    EXPECT_TRUE(std::filesystem::exists(db::index_repair_marker(data.path())));
    EXPECT_EQ(index_names(conn, "images"), image_indexes);
    const std::string text = log.text();
    // The message is checked in two pieces, before and after DuckDB's own error text, so that the
    // engine's wording is not pinned.
    EXPECT_NE(
        text.find(
            "repair_indexes_if_marked: detections a résisté (recreate index idx_det_aesthetics: "),
        std::string::npos)
        << text;
    EXPECT_NE(text.find(") — le marqueur est CONSERVÉ pour le prochain lancement\n"),
              std::string::npos)
        << text;
    // The success summary must not appear after a table has failed.
    EXPECT_EQ(text.find("index refaits"), std::string::npos);
}

TEST(IndexRepair, TableWithoutIndexesCountsZero) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->exec("CREATE TABLE plain_table (x INTEGER)"));
    auto n = db::repair_table_indexes(*conn, "plain_table");
    ASSERT_TRUE(n) << n.error().message;
    // A table without indexes is a success with a count of zero, not an error.
    EXPECT_EQ(*n, 0u);
}

TEST(SchemaIndexes, ReadFromTheScriptsAsAMigratedDatabaseHasThem) {
    auto conn = migrated();
    for (const char* table : {"detections", "images", "lr_collection_members", "sessions"}) {
        // This list comes from the migration scripts, while index_names reads the live database.
        // If the two disagreed, a repair would re-create the wrong set.
        auto known = db::known_schema_indexes(table);
        ASSERT_TRUE(known);
        std::vector<std::string> names;
        for (const auto& index : *known)
            names.push_back(index.name);
        // Sorted here so that the comparison does not depend on the order known_schema_indexes
        // returns.
        std::sort(names.begin(), names.end());
        std::string joined;
        for (const auto& name : names)
            joined += (joined.empty() ? "" : ",") + name;
        EXPECT_EQ(joined, index_names(conn, table)) << table;
    }
}

TEST(SchemaIndexes, LaterScriptsDropAndUniqueIndexesCount) {
    // The scripts apply in array order: "a" creates idx_x and idx_y, then "b" drops idx_x and adds
    // idx_xy, which leaves two. They also cover lower-case keywords, a UNIQUE index, a comment
    // ahead of a statement and a last statement without a semicolon.
    static const database_migrations::Migration scripts[] = {
        {"a", "CREATE TABLE t (x INTEGER, y TEXT);\n"
              "CREATE INDEX IF NOT EXISTS idx_x ON t (x);\n"
              "create unique index idx_y on t (y);"},
        {"b", "-- the x index goes\nDROP INDEX IF EXISTS idx_x; CREATE INDEX idx_xy ON t (x, y)"},
    };
    const auto indexes = db::schema_indexes_of(scripts);
    ASSERT_EQ(indexes.size(), 1u);
    const auto& on_t = indexes.at("t");
    ASSERT_EQ(on_t.size(), 2u);
    // idx_xy comes first although it was created last, so the list is not in creation order.
    EXPECT_EQ(on_t[0].name, "idx_xy");
    EXPECT_EQ(on_t[1].name, "idx_y");
    // The statement is kept as written, with its lower case, its UNIQUE and its closing semicolon,
    // so running it again gives the same kind of index.
    EXPECT_EQ(on_t[1].sql, "create unique index idx_y on t (y);");
}

TEST(RebuildTable, KeepsOnlyTheWantedRowsWithEveryIndexAndDefault) {
    auto conn = migrated();
    seed(conn);
    // The condition names the rows to keep. COALESCE matters for a NULL state: NULL <> 'rejected'
    // is NULL, not true, and such a row would be dropped.
    auto rebuilt = db::rebuild_table_keeping(
        conn, "detections", db::SqlCondition("COALESCE(state, '') <> ?", {"rejected"}));
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections"), 3);
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections WHERE state = 'rejected'"), 0);
    EXPECT_EQ(index_names(conn, "detections"), detection_indexes);
    // detections_rb is the scratch copy of the rebuild; none may remain once it has succeeded.
    EXPECT_EQ(
        count(conn, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'detections_rb'"), 0);
    // Defaults and the key came along: a new row takes the next id and the default state.
    ASSERT_TRUE(conn.exec("INSERT INTO detections (image_id) VALUES (3)"));
    // Id 5 shows that the sequence goes on after the four seeded rows, even though only three were
    // kept.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections WHERE id = 5 AND state = 'to_review'"),
              1);
    // Id 1 was kept, so the primary key has to refuse it a second time.
    EXPECT_FALSE(conn.exec("INSERT INTO detections (id, image_id) VALUES (1, 1)"));
}

TEST(RebuildTable, KeepAllAndTwoColumnKey) {
    auto database = db::Database::open_memory();
    ASSERT_TRUE(database);
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn);
    // The key spans two columns, one with a space in its name, so the rebuild has to carry over
    // both the quoting and the column order.
    ASSERT_TRUE(conn->exec(
        "CREATE TABLE pairs (a VARCHAR NOT NULL, \"b c\" INTEGER NOT NULL, v DOUBLE DEFAULT 1.5, "
        "PRIMARY KEY (a, \"b c\")); INSERT INTO pairs VALUES ('x', 1, 2), ('x', 2, 3)"));
    ASSERT_TRUE(db::rebuild_table_keeping(*conn, "pairs", db::SqlCondition("TRUE")));
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM pairs"), 2);
    auto key = conn->query(
        "SELECT constraint_text FROM duckdb_constraints() WHERE table_name = 'pairs' AND "
        "constraint_type = 'PRIMARY KEY'");
    ASSERT_TRUE(key);
    ASSERT_EQ(key->row_count(), 1u);
    EXPECT_EQ(key->get_text(0, 0).value_or(""), "PRIMARY KEY(a, \"b c\")");
    // The pair ('x', 1) is already there. ('y', 1) below repeats only the second column and must
    // pass, which shows that the key covers both columns together.
    EXPECT_FALSE(conn->exec("INSERT INTO pairs (a, \"b c\") VALUES ('x', 1)"));
    ASSERT_TRUE(conn->exec("INSERT INTO pairs (a, \"b c\") VALUES ('y', 1)"));
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM pairs WHERE a = 'y' AND v = 1.5"), 1);
}

TEST(RebuildTable, FailureLeavesTheTableAsItWas) {
    auto conn = migrated();
    seed(conn);
    // DuckDB's error() raises when it is evaluated, so the failure comes while the kept rows are
    // being copied.
    auto rebuilt =
        db::rebuild_table_keeping(conn, "detections", db::SqlCondition("error('boom') IS NULL"));
    ASSERT_FALSE(rebuilt);
    // rfind with position 0 finds a match only at the very start, so this is a prefix test: the
    // message names the failed step and table first.
    EXPECT_EQ(rebuilt.error().message.rfind("copy kept detections: ", 0), 0u)
        << rebuilt.error().message;
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections"), 4);
    EXPECT_EQ(index_names(conn, "detections"), detection_indexes);
    EXPECT_EQ(
        count(conn, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'detections_rb'"), 0);
    EXPECT_TRUE(
        conn.exec("INSERT INTO detections (image_id) VALUES (1)")); // not left in a transaction

    // A table name carrying more SQL comes back as invalid_argument, not as an error from DuckDB.
    auto bad_name =
        db::rebuild_table_keeping(conn, "detections; DROP TABLE images", db::SqlCondition("TRUE"));
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error().code, Errc::invalid_argument);
}

TEST(RebuildTable, ImagesKeepsUniqueLrIdAndDetectionsLoseTheirForeignKey) {
    auto conn = migrated();
    seed(conn);
    // Keeps photos 1 and 2 and drops photo 3, which is in catalog 'd'.
    auto rebuilt = db::rebuild_images_keeping(conn, db::SqlCondition("catalog = ?", {"c"}));
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(count(conn, "SELECT count(*) FROM images"), 2);
    // Detection 4 stays although its photo 3 is gone. That is possible only because the rebuilt
    // detections table has no foreign key any more, as checked below.
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections"), 4);
    EXPECT_EQ(index_names(conn, "images"), image_indexes);
    EXPECT_EQ(index_names(conn, "detections"), detection_indexes);
    EXPECT_EQ(count(conn,
                    "SELECT count(*) FROM duckdb_constraints() WHERE table_name = 'detections' AND "
                    "constraint_type = 'FOREIGN KEY'"),
              0);
    // 'p1' is one of the kept photos, so this insert breaks the unique rule on lr_id; the message
    // must name that column to show that no other constraint refused the row.
    auto dup = conn.exec("INSERT INTO images (lr_id) VALUES ('p1')");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().message.find("lr_id"), std::string::npos) << dup.error().message;
}

TEST(RebuildTable, OrphanedScratchTableIsPutBackAtOpen) {
    db_test::LogCapture log;
    TempDir data;
    const auto path = data / "wrenlo.duckdb";
    {
        // The block closes this connection before the same file is opened again, as a restart
        // would.
        auto conn = database::open(path, testing_support::small_db_config());
        ASSERT_TRUE(conn) << conn.error().message;
        seed(*conn);
        // What a rebuild interrupted between dropping the table and renaming its copy left.
        ASSERT_TRUE(conn->exec(
            "CREATE TABLE detections_rb AS SELECT * FROM detections WHERE state <> 'rejected'; "
            "DROP TABLE detections; CHECKPOINT"));
    }
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM detections"), 3);
    EXPECT_EQ(
        count(*conn, "SELECT count(*) FROM duckdb_tables() WHERE table_name = 'detections_rb'"), 0);
    // The scratch copy had no indexes, so opening has to re-create them as well as rename the
    // table.
    EXPECT_EQ(index_names(*conn, "detections"), detection_indexes);
    EXPECT_NE(
        log.text().find("rebuild of detections was interrupted; its kept rows were put back from "
                        "detections_rb"),
        std::string::npos);
}

TEST(PruneDetections, DeletesAndWritesTheScanLog) {
    db_test::LogCapture log;
    TempDir data;
    auto conn = migrated();
    seed(conn);
    // Photo 1 owns detections 1 and 2, so two of the four rows go. The negated condition describes
    // the rows to keep, which the fallback rebuild needs if the DELETE fails.
    const db::SqlCondition doomed("image_id = ?", {1});
    ASSERT_TRUE(db::prune_detections(conn, data.path(), doomed, doomed.negated()));
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections"), 2);
    // An ordinary delete must not ask for a repair at the next start.
    EXPECT_FALSE(std::filesystem::exists(db::index_repair_marker(data.path())));
    const std::regex line("^[0-9]+ prune_detections: DELETE 2 rows in [0-9]+ms\n$");
    // regex_match has to cover the whole file, so a second log line would fail the test.
    EXPECT_TRUE(std::regex_match(
        testing_support::read_file(log.log_folder() / "wrenlo-scan-perf.log"), line));
}

TEST(PruneDetections, FailedDeleteNotesTheFatalErrorAndRebuilds) {
    db_test::LogCapture log;
    TempDir data;
    auto conn = migrated();
    seed(conn);
    // The two conditions are unrelated on purpose: the first makes the DELETE raise, the second
    // keeps all but photo 3. The 3 rows left show that the rebuild went by the second.
    auto pruned = db::prune_detections(conn, data.path(), db::SqlCondition("error('boom') IS NULL"),
                                       db::SqlCondition("image_id <> ?", {3}));
    ASSERT_TRUE(pruned) << pruned.error().message;
    EXPECT_TRUE(db::DB_FATAL.load());
    // The marker stays although the rebuild succeeded, so the indexes are repaired again at the
    // next start.
    EXPECT_EQ(testing_support::read_file(db::index_repair_marker(data.path())),
              "prune_detections\n");
    EXPECT_EQ(count(conn, "SELECT count(*) FROM detections"), 3);
    EXPECT_EQ(index_names(conn, "detections"), detection_indexes);
    const std::regex line(
        "prune_detections: DELETE failed after [0-9]+ms \\(.*boom.*\\) — falling back to the "
        "full rebuild\n");
    EXPECT_TRUE(std::regex_search(log.text(), line)) << log.text();
}

TEST(NoteDbFatal, UnwritableMarkerIsLogged) {
    db_test::LogCapture log;
    TempDir data;
    // The folder is never created, so writing the marker inside it fails.
    const auto missing = data / "no-such-folder";
    db::note_db_fatal(missing, "/catalogs");
    // The in-memory flag does not depend on the marker file: it is set even when the file cannot
    // be written.
    EXPECT_TRUE(db::DB_FATAL.load());
    const std::string text = log.text();
    EXPECT_NE(text.find("note_db_fatal: marqueur " + (missing / ".wrenlo-index-repair").string() +
                        " non écrit ("),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(") — la réparation au démarrage n'aura pas lieu\n"), std::string::npos);
}

TEST(WrenloDbPath, ParentOfTheThumbnailsFolder) {
    struct Case {
        const char* thumbnails;
        const char* expected;
    };
    // The database sits next to the thumbnails folder. A bare relative name has no parent part, so
    // the result falls back to "./".
    static const Case cases[] = {
        {"/data/Wrenlo/thumbnails", "/data/Wrenlo/wrenlo.duckdb"},
        {"thumbnails", "./wrenlo.duckdb"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(db::wrenlo_db_path(c.thumbnails), c.expected) << c.thumbnails;
}

} // namespace

namespace {

// The program's database as it is after a restart: a file whose indexes are loaded from it.
db::Database reopened_seeded(const std::filesystem::path& path) {
    {
        // The block ends the first session, connection included, before the file is opened again.
        auto made = testing_support::open_migrated_copy(path);
        EXPECT_TRUE(made) << made.error().message;
        auto conn = db::Connection::connect(*made);
        EXPECT_TRUE(conn) << conn.error().message;
        seed(*conn);
        // Moves the seeded rows from the write-ahead log into the database file, so that the
        // reopened database reads rows and indexes from there.
        EXPECT_TRUE(conn->exec("CHECKPOINT"));
    }
    auto reopened = db::Database::open(path, testing_support::small_db_options());
    EXPECT_TRUE(reopened) << reopened.error().message;
    return std::move(*reopened);
}

// The repair rebuilds them there as it does on a database made in this session.
TEST(IndexRepair, RepairsTheIndexesOfADatabaseOpenedFromItsFile) {
    TempDir dir;
    auto reopened = reopened_seeded(dir / "wrenlo.duckdb");
    auto conn = db::Connection::connect(reopened);
    ASSERT_TRUE(conn) << conn.error().message;
    for (const char* table : {"detections", "images"}) {
        // Called directly, without a marker, so a failure comes back as an error here and not as a
        // log line.
        auto repaired = db::repair_table_indexes(*conn, table);
        ASSERT_TRUE(repaired) << table << ": " << repaired.error().message;
        EXPECT_GT(*repaired, 0u) << table;
    }
    EXPECT_EQ(index_names(*conn, "detections"), detection_indexes);
    EXPECT_EQ(index_names(*conn, "images"), image_indexes);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM detections"), 4);
    // A lookup by lr_id still finds its photo after the indexes were rebuilt.
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM images WHERE lr_id = 'p2'"), 1);
}

TEST(RebuildTable, KeepsTheIndexesOfADatabaseOpenedFromItsFile) {
    TempDir dir;
    auto reopened = reopened_seeded(dir / "wrenlo.duckdb");
    auto conn = db::Connection::connect(reopened);
    ASSERT_TRUE(conn) << conn.error().message;
    // No COALESCE is needed here, as each seeded row has a state; 3 of the 4 are kept.
    auto rebuilt = db::rebuild_table_keeping(*conn, "detections", db::SqlCondition("state <> 'rejected'"));
    ASSERT_TRUE(rebuilt) << rebuilt.error().message;
    EXPECT_EQ(index_names(*conn, "detections"), detection_indexes);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM detections"), 3);
}

} // namespace
