// Opening the database file: the write-ahead log set aside, another process recognised (with
// a second process), memory limit, backups and the staged restore.
#include "core/database/database.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/db/read_pool.hpp"
#include "core/db/writer_db.hpp"
#include "core/platform/private_files.hpp"
#include "core/tests/db/db_test_support.hpp"
#include "core/tests/support/small_db.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

namespace {

using db_test::count;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Directory iteration has no defined order, so the sorted result is what lets the tests compare it
// with a literal list. Folders are listed by name too, but not entered.
std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A write-ahead log of another database with its bytes damaged: DuckDB refuses to replay it.
std::string damaged_wal(const TempDir& dir) {
    db::OpenOptions options;
    // The high threshold keeps the commit below from triggering an automatic checkpoint, which
    // would move the rows into the main file and empty the log.
    options.config = {{"checkpoint_threshold", "1GB"}};
    const auto other = dir / "other.duckdb";
    std::string bytes;
    {
        auto database = db::Database::open(other, options);
        EXPECT_TRUE(database);
        auto conn = db::Connection::connect(*database);
        EXPECT_TRUE(conn);
        EXPECT_TRUE(conn->exec("CREATE TABLE u (y INTEGER); INSERT INTO u VALUES (5)"));
        // The log is read while the database is still open, because DuckDB checkpoints on a normal
        // close and removes the log.
        bytes = read_file(dir / "other.duckdb.wal");
    }
    // The helper works in the caller's folder, so both files go, leaving just the returned bytes.
    // remove() merely returns false when the close has already deleted the log.
    std::filesystem::remove(other);
    std::filesystem::remove(dir / "other.duckdb.wal");
    EXPECT_GT(bytes.size(), 64u);
    // The first 40 bytes stay intact and every seventh byte after them changes; XOR with a
    // non-zero value can't leave a byte as it was. With the smallest size accepted above, 65
    // bytes, the loop still damages four: 40, 47, 54 and 61.
    for (std::size_t i = 40; i < bytes.size(); i += 7)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    return bytes;
}

TEST(DatabaseOpen, DamagedWalIsMovedAsideAndTheOpenRetried) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    {
        auto conn = database::open(path, testing_support::small_db_config());
        ASSERT_TRUE(conn) << conn.error().message;
        // CHECKPOINT puts the row into the main file, so it must survive whatever happens to the
        // log. The block then closes the connection, since the log may be swapped only while
        // nothing has the database open.
        ASSERT_TRUE(
            conn->exec("INSERT INTO settings (key, value) VALUES ('kept', 'yes'); CHECKPOINT"));
    }
    const std::string wal = damaged_wal(dir);
    write_file(dir / "wrenlo.duckdb.wal", wal);

    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM settings WHERE key = 'kept'"), 1);

    std::optional<std::filesystem::path> aside;
    // rfind with position 0 is a prefix test: it matches only names that begin with the text. The
    // suffix is a timestamp, so the exact name can't be known beforehand.
    for (const auto& name : names_in(dir.path()))
        if (name.rfind("wrenlo.duckdb.wal.aside-", 0) == 0) aside = dir / name;
    ASSERT_TRUE(aside) << "the damaged log must be kept";
    // The kept file must equal the planted log byte for byte, which shows it was moved before a
    // new log could be written over it.
    EXPECT_EQ(read_file(*aside), wal);
    // The engine's own error text varies, so the part in brackets is left open. The rest is fixed,
    // including the UTC stamp of eight digits, T, six digits and Z.
    const std::regex line(
        "WAL replay error \\(.*\\); moved the WAL aside to wrenlo\\.duckdb\\.wal\\.aside-"
        "[0-9]{8}T[0-9]{6}Z and retrying\n");
    EXPECT_TRUE(std::regex_search(log.text(), line)) << log.text();
}

TEST(DatabaseOpen, GarbageWalThatTheEngineSkipsIsKeptAside) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    {
        auto conn = database::open(path, testing_support::small_db_config());
        ASSERT_TRUE(conn) << conn.error().message;
        ASSERT_TRUE(
            conn->exec("INSERT INTO settings (key, value) VALUES ('kept', 'yes'); CHECKPOINT"));
    }
    std::string garbage;
    // 131 is odd, so each run of 256 bytes holds every byte value once (0, 131, 6, 137 and so on)
    // and 4096 bytes repeat that run 16 times. The content is the same on each run of the test.
    for (int i = 0; i < 4096; ++i)
        garbage.push_back(static_cast<char>((i * 131) & 0xff));
    write_file(dir / "wrenlo.duckdb.wal", garbage);

    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM settings WHERE key = 'kept'"), 1);
    std::optional<std::filesystem::path> aside;
    for (const auto& name : names_in(dir.path())) {
        if (name.rfind("wrenlo.duckdb.wal.aside-", 0) == 0) aside = dir / name;
        // No name containing ".pre-open" may be left once the open has succeeded; the only extra
        // log file allowed is the one with the final aside name.
        EXPECT_EQ(name.find(".pre-open"), std::string::npos) << name;
    }
    ASSERT_TRUE(aside) << "the skipped log must be kept";
    EXPECT_EQ(read_file(*aside), garbage);
    // Unlike the damaged log, this one causes no failed open and no retry, so the message speaks
    // of a kept copy and gives the ignored size, which is the length of the garbage written above.
    const std::regex line(
        "WAL replay error \\(the database ignored the 4096 bytes of its write-ahead log\\); kept a "
        "copy of the WAL aside as wrenlo\\.duckdb\\.wal\\.aside-[0-9]{8}T[0-9]{6}Z\n");
    EXPECT_TRUE(std::regex_search(log.text(), line)) << log.text();
}

TEST(DatabaseOpen, ValidWalIsReplayedAndNotKept) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    {
        auto conn = database::open(path, testing_support::small_db_config());
        ASSERT_TRUE(conn) << conn.error().message;
        // The order matters. The first CHECKPOINT empties the log of the setup's writes, the next
        // two statements stop both the checkpoint on close and the automatic one, and only then is
        // the row inserted. Without either setting the row could reach the main file and the test
        // would prove nothing about replay.
        ASSERT_TRUE(conn->exec("CHECKPOINT; PRAGMA disable_checkpoint_on_shutdown; "
                               "SET checkpoint_threshold = '1GB'; "
                               "INSERT INTO settings (key, value) VALUES ('in_the_log', 'yes')"));
    }
    ASSERT_GT(std::filesystem::file_size(dir / "wrenlo.duckdb.wal"), 0u)
        << "the row is only in the log";
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM settings WHERE key = 'in_the_log'"), 1);
    // The trailing dot in ".wal." matches set-aside copies but not the live "wrenlo.duckdb.wal",
    // which may exist.
    for (const auto& name : names_in(dir.path()))
        EXPECT_EQ(name.find(".wal."), std::string::npos) << name;
    // An ordinary replay is not worth a message: the captured log must not mention the WAL at all.
    EXPECT_EQ(log.text().find("WAL"), std::string::npos) << log.text();
}

TEST(DatabaseOpen, FailureWithoutWalTouchesNothing) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    write_file(path, std::string(8192, 'x')); // not a database
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code, Errc::database);
    // With no log beside the file there is nothing to set aside, so the open must neither rename
    // the bad file nor create a new database in its place.
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"wrenlo.duckdb"});
    EXPECT_EQ(read_file(path), std::string(8192, 'x'));
    EXPECT_FALSE(std::filesystem::exists(log.log_file()));
    // Only lock errors point to a second instance; an unreadable file must not be reported as one.
    EXPECT_FALSE(database::open_failure_is_other_instance(path, conn.error().message));
}

TEST(BackupFolder, NarrowedAtStartTheFolderOnlyWhenTheProgramMadeIt) {
    namespace fs = std::filesystem;
    const auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
    testing_support::TempDir dir;
    // A folder marked as made by the program, and one the user chose, each left readable.
    const fs::path marked = dir.path() / "marked";
    const fs::path chosen = dir.path() / "chosen";
    for (const fs::path& folder : {marked, chosen}) {
        fs::create_directories(folder);
        // One name has text between "wrenlo-" and ".duckdb", one has nothing there, and one is
        // unrelated. Only the first counts as a backup.
        for (const char* name : {"wrenlo-1.duckdb", "wrenlo-.duckdb", "mine.jpg"}) {
            std::ofstream(folder / name) << "x";
            // The mode is set explicitly because the umask could have removed read bits at
            // creation, and the checks for files left at 0644 would then fail.
            fs::permissions(folder / name, fs::perms(0644));
        }
        fs::permissions(folder, fs::perms(0755));
    }
    std::ofstream(marked / database::BACKUP_FOLDER_MARK).close();

    // Both folders are passed with the same second argument, so the mark file alone accounts for
    // the different treatment of the folder itself.
    auto narrowed = database::narrow_backup_folder(marked, false);
    ASSERT_TRUE(narrowed) << narrowed.error().message;
    EXPECT_EQ(*narrowed, 2u); // the folder and its one backup
    EXPECT_EQ(mode(marked), fs::perms(0700));
    EXPECT_EQ(mode(marked / "wrenlo-1.duckdb"), fs::perms(0600));
    EXPECT_EQ(mode(marked / "wrenlo-.duckdb"), fs::perms(0644));
    EXPECT_EQ(mode(marked / "mine.jpg"), fs::perms(0644));

    // A folder without the mark (the user's, or one made before the mark existed): its backups
    // are narrowed, the folder and the user's files are not.
    EXPECT_EQ(database::narrow_backup_folder(chosen, false).value_or(99), 1u);
    EXPECT_EQ(mode(chosen), fs::perms(0755));
    EXPECT_EQ(mode(chosen / "wrenlo-1.duckdb"), fs::perms(0600));
    EXPECT_EQ(mode(chosen / "wrenlo-.duckdb"), fs::perms(0644));
    EXPECT_EQ(mode(chosen / "mine.jpg"), fs::perms(0644));
    // A missing folder is a success with nothing narrowed, not an error. An error would show up as
    // 99, a count no case here can reach.
    EXPECT_EQ(database::narrow_backup_folder(dir.path() / "missing", true).value_or(99), 0u);
}

TEST(BackupFolder, MadeOwnerOnlyWithItsParents) {
    namespace fs = std::filesystem;
    testing_support::TempDir dir;
    const fs::path folder = dir.path() / "a" / "b";
    // Appending an empty component gives a path ending in a separator, "a/b/". The last component
    // is then empty, and the call must still create "b" and report it as made.
    auto made = platform::create_private_folders(folder / "");
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(*made);
    for (const fs::path& p : {folder, folder.parent_path()})
        EXPECT_EQ(fs::status(p).permissions() & fs::perms::mask, fs::perms(0700)) << p;
    // The value false means the folder was already there. value_or(true) makes an error fail this
    // check as well, so "existed" and "failed" can't be confused.
    EXPECT_FALSE(platform::create_private_folders(folder).value_or(true));
    std::ofstream(dir.path() / "file").close();
    // A regular file can't be a parent folder, so here the result itself is an error rather than a
    // false value.
    EXPECT_FALSE(platform::create_private_folders(dir.path() / "file" / "x"));
}

TEST(DatabaseOpen, MemoryLimitParserAndTarget) {
    // An empty bytes means the text must be refused. An empty set_mib means the engine's limit
    // should be left as it is.
    struct Case {
        const char* answer;
        std::optional<std::uint64_t> bytes;
        std::optional<std::uint64_t> set_mib;
    };
    // The engine's default is 80% of memory, so the target is the answer / 0.8 * 0.25, but at
    // least 1024 MiB. 12.5 GiB gives 4000 MiB; 1.5 GiB gives 480, raised to 1024. For 800 MiB the
    // floor would exceed the present limit, so nothing is set: the limit is only ever lowered. The
    // refused texts show that the space, the unit's exact case and a clean end are required, while
    // surrounding white space is accepted.
    static const Case cases[] = {
        {"12.5 GiB", 13'421'772'800ULL, 4000},
        {"1.5 GiB", 1'610'612'736ULL, 1024},
        {"800.0 MiB", 838'860'800ULL, std::nullopt},
        {" 2 GB \n", 2'000'000'000ULL, 1024},
        {"100 TiB", 109'951'162'777'600ULL, 32'768'000},
        {"512 bytes", 512, std::nullopt},
        {"12.5GiB", std::nullopt, std::nullopt},
        {"12.5 gib", std::nullopt, std::nullopt},
        {"12.5 GiB extra", std::nullopt, std::nullopt},
        {"twelve GiB", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto bytes = database::parse_memory_limit(c.answer);
        EXPECT_EQ(bytes, c.bytes) << '"' << c.answer << '"';
        if (bytes) { EXPECT_EQ(database::lowered_memory_limit_mib(*bytes), c.set_mib) << c.answer; }
    }
}

// The program's own open: the engine's thread count, and a memory limit of about a quarter.
TEST(DatabaseOpen, MemoryLimitIsAboutAQuarterOfTheMachine) {
    TempDir dir;
    // A database opened without the program's settings supplies the engine's defaults on this
    // machine, the baseline for the thread count and the limit.
    auto plain = db::Database::open_memory();
    ASSERT_TRUE(plain);
    auto plain_conn = db::Connection::connect(*plain);
    ASSERT_TRUE(plain_conn);
    auto default_text = plain_conn->query("SELECT current_setting('memory_limit')");
    ASSERT_TRUE(default_text);
    const auto default_limit =
        database::parse_memory_limit(default_text->get_text(0, 0).value_or(""));
    ASSERT_TRUE(default_limit);

    auto conn = database::open(dir / "wrenlo.duckdb");
    ASSERT_TRUE(conn) << conn.error().message;
    const std::string threads = "SELECT current_setting('threads')";
    EXPECT_EQ(count(*conn, threads), count(*plain_conn, threads)) << "the engine's own default";
    auto text = conn->query("SELECT current_setting('memory_limit')");
    ASSERT_TRUE(text);
    const auto limit = database::parse_memory_limit(text->get_text(0, 0).value_or(""));
    ASSERT_TRUE(limit);
    // Dividing by 0.8 turns the default limit back into the memory it was derived from.
    const double quarter = static_cast<double>(*default_limit) / 0.8 * 0.25;
    const double expected = std::max(quarter, static_cast<double>(1ULL << 30));
    // On a small machine the 1 GiB floor can reach the default or pass it. The limit must then be
    // untouched, hence the exact comparison; otherwise 5% absorbs the rounding of the printed
    // values.
    if (expected < static_cast<double>(*default_limit))
        EXPECT_NEAR(static_cast<double>(*limit), expected, expected * 0.05);
    else
        EXPECT_EQ(*limit, *default_limit);
    // DuckDB's default follows the machine's memory, so the limit is a quarter of it.
    const double machine = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) *
                           static_cast<double>(::sysconf(_SC_PAGESIZE));
    // At 4 GiB or less the floor decides instead of the quarter, so the check is skipped. The
    // tolerance is a share of the whole machine: with 16 GiB the limit must lie within 0.48 GiB of
    // 4 GiB.
    if (machine / 4 > static_cast<double>(1ULL << 30)) {
        EXPECT_NEAR(static_cast<double>(*limit), machine / 4, machine * 0.03);
    }
}

TEST(DatabaseOpen, LockTextsAndOtherInstance) {
    TempDir dir;
    const auto missing = dir / "missing.duckdb";
    const auto present = dir / "present.duckdb";
    write_file(present, "x");
    struct Case {
        const char* text;
        bool lock_text;
        bool other_if_missing;
        bool other_if_present;
    };
    // The last two columns agree in each row: the error text decides, and whether the file exists
    // makes no difference.
    static const Case cases[] = {
        {"IO Error: Could not set lock on file \"a\": Conflicting lock is held in x (PID 1)", true,
         true, true},
        {"Conflicting lock is held", true, true, true},
        {"database is locked", true, true, true},
        {"Serialization Error: something else", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(database::err_is_lock_conflict(c.text), c.lock_text) << c.text;
        EXPECT_EQ(database::open_failure_is_other_instance(missing, c.text), c.other_if_missing)
            << c.text;
        EXPECT_EQ(database::open_failure_is_other_instance(present, c.text), c.other_if_present)
            << c.text;
    }
    EXPECT_FALSE(database::db_held_by_another_process(missing));
    // The file holds a single byte, so the probe must answer from the lock and not depend on valid
    // database content.
    EXPECT_FALSE(database::db_held_by_another_process(present));
}

// Runs only inside the child started by the next test: the database is held by the parent.
TEST(DatabaseOpenChild, RefusedWhileAnotherProcessHoldsIt) {
    // The variable both switches this test on and carries the path. In an ordinary run of the
    // whole suite it is unset and the test skips itself.
    const char* held = std::getenv("WRENLO_TEST_HELD_DB");
    if (!held)
        GTEST_SKIP() << "runs as the second process of OtherProcessIsRefusedAfterWriterAndBackup";
    db_test::LogCapture log;
    const std::filesystem::path path(held);
    ASSERT_TRUE(std::filesystem::exists(database::wal_path(path)))
        << "the parent leaves a log behind";
    // The probe and the error text are separate signs of a second instance, and the log line
    // expected below reports both as true.
    EXPECT_TRUE(database::db_held_by_another_process(path));
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_FALSE(conn);
    EXPECT_TRUE(database::err_is_lock_conflict(conn.error().message)) << conn.error().message;
    EXPECT_TRUE(database::open_failure_is_other_instance(path, conn.error().message));
    // The log belongs to the running parent. Setting it aside as in the damaged case would take
    // away commits not yet in the main file.
    EXPECT_TRUE(std::filesystem::exists(database::wal_path(path))) << "the log must stay";
    EXPECT_NE(
        log.text().find(
            "DB open failed with a WAL present — NOT deleting it (un-checkpointed data would be "
            "lost). lock_probe_held=true error_is_lock=true. Is a second instance running? ("),
        std::string::npos)
        << log.text();
}

TEST(DatabaseOpen, OtherProcessIsRefusedAfterWriterAndBackup) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    auto gen = db::DataGen::for_connection(*conn);
    // The pool is opened from the connection before that connection is moved into the writer;
    // after the move, conn must not be used. Pool and writer share the same gen.
    auto pool = db::ReadPool::open(*conn, 2, gen);
    ASSERT_TRUE(pool);
    db::WriterDb writer(std::move(*conn), gen);
    {
        auto w = writer.lock();
        ASSERT_TRUE(w->exec("INSERT INTO settings (key, value) VALUES ('a', '1')"));
        auto backup =
            database::backup_database(*w, path, database::backups_dir(path), "1700000000");
        ASSERT_TRUE(backup) << backup.error().message;
        EXPECT_EQ(*backup, dir / "backups" / "wrenlo-1700000000.duckdb");
        ASSERT_TRUE(w->exec("INSERT INTO settings (key, value) VALUES ('b', '2')")); // a log again
    }
    {
        // Reads through the pool must see the row written before the backup and the one after it,
        // so the backup has not cut the readers off from the writer.
        auto r = pool->lock();
        EXPECT_EQ(count(*r, "SELECT count(*) FROM settings WHERE key IN ('a', 'b')"), 2);
    }
    ASSERT_TRUE(std::filesystem::exists(database::wal_path(path)));

    // A real second process is needed because POSIX file locks don't conflict within one process.
    // The path names this process by its id, so the child runs the same test binary;
    // "/proc/self/exe" would name the shell that starts it.
    const auto child = testing_support::run_command(
        "WRENLO_TEST_HELD_DB='" + path.string() + "' /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=DatabaseOpenChild.RefusedWhileAnotherProcessHoldsIt 2>&1");
    EXPECT_EQ(child.exit_code, 0) << child.out;
    // The exit code isn't enough: a filter that matches no test, or a skipped test, also ends with
    // 0. This line and the next make sure the child's test really ran.
    EXPECT_NE(child.out.find("[  PASSED  ] 1 test"), std::string::npos) << child.out;
    EXPECT_EQ(child.out.find("SKIPPED"), std::string::npos) << child.out;

    // This process still holds and uses its database.
    auto w = writer.lock();
    EXPECT_TRUE(w->exec("INSERT INTO settings (key, value) VALUES ('c', '3')"));
}

TEST(DatabaseRestore, NothingStagedChangesNothing) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    write_file(path, "db");
    database::apply_pending_restore(path);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"wrenlo.duckdb"});
    EXPECT_FALSE(std::filesystem::exists(log.log_file()));
}

// The smallest file that counts as one of our databases: it has the migrations' bookkeeping.
void make_minimal_wrenlo_database(const std::filesystem::path& path) {
    // Both locals are closed on return, so the table is in the file itself when callers read or
    // move it. A failed ASSERT only leaves this helper; the calling test goes on.
    auto database = db::Database::open(path);
    ASSERT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn && conn->exec("CREATE TABLE schema_version (version VARCHAR PRIMARY KEY)"));
}

TEST(DatabaseRestore, OnlyAWrenloDatabaseIsStagedOrApplied) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    write_file(path, "current db");
    {
        // The block closes this database before it is offered for staging. It is a valid DuckDB
        // file that merely lacks schema_version, while notes.txt is no database at all; both must
        // be refused with the same code.
        auto other = db::Database::open(dir / "other.duckdb");
        ASSERT_TRUE(other);
        ASSERT_TRUE(db::Connection::connect(*other)->exec("CREATE TABLE t (v INTEGER)"));
    }
    write_file(dir / "notes.txt", "not a database");
    for (const char* name : {"other.duckdb", "notes.txt"}) {
        auto staged = database::stage_restore(path, dir / name);
        ASSERT_FALSE(staged) << name;
        EXPECT_EQ(staged.error().code, Errc::invalid_argument) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(database::staged_restore_path(path)));

    // A foreign file that reached the staging name by other means is set aside, not applied.
    write_file(database::staged_restore_path(path), "not a database");
    database::apply_pending_restore(path);
    EXPECT_EQ(read_file(path), "current db");
    EXPECT_FALSE(std::filesystem::exists(database::staged_restore_path(path)));
    auto rejected = database::staged_restore_path(path);
    // += extends the file name itself, whereas / would have made ".rejected" an entry inside a
    // folder.
    rejected += ".rejected";
    EXPECT_EQ(read_file(rejected), "not a database");
    EXPECT_NE(log.text().find("pending restore refused"), std::string::npos) << log.text();
}

TEST(DatabaseRestore, StagedFileReplacesTheDatabaseAndThePreviousOneKeepsItsLog) {
    struct Case {
        const char* name;
        bool database;
        bool wal;
        std::vector<std::string> after;
    };
    // The expected names are in sorted order, as names_in returns them.
    static const Case cases[] = {
        {"no database", false, false, {"wrenlo.duckdb"}},
        {"database only", true, false, {"wrenlo.duckdb", "wrenlo.duckdb.pre-restore"}},
        {"database and log",
         true,
         true,
         {"wrenlo.duckdb", "wrenlo.duckdb.pre-restore", "wrenlo.duckdb.pre-restore.wal"}},
    };
    for (const auto& c : cases) {
        db_test::LogCapture log;
        TempDir dir;
        const auto path = dir / "wrenlo.duckdb";
        if (c.database) write_file(path, "old db");
        if (c.wal) write_file(database::wal_path(path), "old log");
        make_minimal_wrenlo_database(database::staged_restore_path(path));
        // The bytes are taken before the restore moves the file, so that the result can be
        // compared with exactly what was staged.
        const auto staged = read_file(database::staged_restore_path(path));
        // It must go even in the "no database" case, where nothing takes its place: a leftover
        // would pass for the state before this restore.
        write_file(database::pre_restore_path(path), "older previous"); // replaced by this restore

        database::apply_pending_restore(path);

        EXPECT_EQ(read_file(path), staged) << c.name;
        EXPECT_FALSE(std::filesystem::exists(database::staged_restore_path(path))) << c.name;
        // The old log must not stay beside the restored file, or the next open would try to replay
        // it into a different database.
        EXPECT_FALSE(std::filesystem::exists(database::wal_path(path))) << c.name;
        if (c.database)
            EXPECT_EQ(read_file(database::pre_restore_path(path)), "old db") << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(database::pre_restore_path(path))) << c.name;
        // The log follows its database under the matching name, so opening the pre-restore file
        // would still find its last commits.
        if (c.wal) { EXPECT_EQ(read_file(database::pre_restore_wal_path(path)), "old log") << c.name; }
        EXPECT_EQ(names_in(dir.path()), c.after) << c.name;
        EXPECT_NE(log.text().find("[wrenlo] applied pending database restore\n"), std::string::npos)
            << c.name;
    }
}

TEST(DatabaseRestore, BackupStagedAndAppliedAtTheNextOpen) {
    db_test::LogCapture log;
    TempDir dir;
    const auto path = dir / "wrenlo.duckdb";
    std::filesystem::path backup;
    {
        auto conn = database::open(path, testing_support::small_db_config());
        ASSERT_TRUE(conn) << conn.error().message;
        ASSERT_TRUE(conn->exec("INSERT INTO settings (key, value) VALUES ('before', '1')"));
        // Neither "elsewhere" nor "deep" exists yet, so the backup has to create its target
        // folder.
        auto made = database::backup_database(*conn, path, dir / "elsewhere" / "deep", "42");
        ASSERT_TRUE(made) << made.error().message;
        backup = *made;
        ASSERT_TRUE(conn->exec("INSERT INTO settings (key, value) VALUES ('after', '1')"));
        // Staging is done while the database is open; the swap waits until the block has closed
        // it.
        ASSERT_TRUE(database::stage_restore(path, backup));
    }
    // A failed staging must leave the earlier staged backup in place, since the restore on the
    // next line still depends on it.
    EXPECT_FALSE(database::stage_restore(path, dir / "no-such-backup.duckdb"));
    database::apply_pending_restore(path);
    auto conn = database::open(path, testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM settings WHERE key = 'before'"), 1);
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM settings WHERE key = 'after'"), 0);
    EXPECT_TRUE(std::filesystem::exists(database::pre_restore_path(path)));
}

// Tests open with one thread; the program's open keeps the engine's thread count (checked
// with the memory limit, over the program's own open).
TEST(DatabaseOpen, EngineOptionsApplyWhenGiven) {
    TempDir dir;
    const std::string threads = "SELECT current_setting('threads')";
    auto conn = database::open(dir / "small.duckdb", {{"threads", "1"}});
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, threads), 1);
    auto memory = database::open_in_memory({{"threads", "1"}});
    ASSERT_TRUE(memory) << memory.error().message;
    EXPECT_EQ(count(*memory, threads), 1);
    // The query works only if the changes table exists, so it shows that the migrations ran with
    // the given options too.
    EXPECT_EQ(count(*memory, "SELECT count(*) FROM changes"), 0);
}

TEST(DatabaseOpen, InMemoryIsMigrated) {
    auto conn = database::open_in_memory(testing_support::small_db_config());
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM changes"), 0);
    EXPECT_EQ(database::backups_dir("/data/wrenlo.duckdb"), std::filesystem::path("/data/backups"));
    // A bare file name has an empty parent path, and the result is then spelled with "./" in
    // front. Both checks compare paths only; no such folder has to exist.
    EXPECT_EQ(database::backups_dir("wrenlo.duckdb"), std::filesystem::path("./backups"));
}

} // namespace

TEST(DatabaseOpen, CommitsCheckpointByThemselvesOnlyPastTheQuietLooksSizeUnlessAsked) {
    TempDir dir;
    struct Case {
        db::EngineConfig config;
        // DuckDB reports the size in binary units: 1GB is 1,000,000,000 bytes, or 953.67 MiB,
        // shown with the last digit cut off. The first case passes no options and so shows the
        // program's own value; the second shows that a caller's option wins over it.
        const char* threshold;
    } cases[] = {{{}, "61.0 MiB"}, {{{"checkpoint_threshold", "1GB"}}, "953.6 MiB"}};
    for (const Case& c : cases) {
        // The threshold is part of the file name, so each case opens a new database of its own.
        auto conn = database::open(dir / ("t" + std::string(c.threshold) + ".duckdb"), c.config);
        ASSERT_TRUE(conn) << conn.error().message;
        auto rows = conn->query("SELECT current_setting('checkpoint_threshold')");
        ASSERT_TRUE(rows);
        EXPECT_EQ(rows->get_text(0, 0), c.threshold);
    }
}
