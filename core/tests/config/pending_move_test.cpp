// The staged data-folder move: copy, record, old folder aside, and the targets it refuses.
#include "core/config/pending_move.hpp"

#include "core/config/config.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// Writes a file, creating its folders.
void write_creating_folders(const fs::path& path, const std::string& bytes) {
    // Folders that already exist are no error here, so several files can be written into one
    // folder by repeated calls.
    fs::create_directories(path.parent_path());
    testing_support::write_file(path, bytes);
}

// The program's entries of a data folder, as the desktop's list names them.
const config::DataEntryFn kOurs = [](std::string_view name) {
    // These are exact names of top-level entries. The write-ahead log "wrenlo.duckdb.wal" is not
    // among them, yet RefusedTargetsKeepTheData expects the database reason for a folder holding
    // one, so that refusal cannot rest on this list.
    return name == "thumbnails" || name == "backups" || name == "wrenlo.duckdb" ||
           name == "detector-ep.json" || name == "bioclip-accel.attempt";
};

// Each test gets its own temporary home, and the variables set here keep the record, the log and
// the default data folder inside it. Tests stage a move, apply it, then read the record, the log
// and the folders back from disk.
class PendingMove : public ::testing::Test {
protected:
    // Both WRENLO variables are cleared so that a developer's own environment cannot redirect the
    // data folder. DevelopmentFolderIsNotTheSource sets them again on purpose.
    void SetUp() override {
        env.set("HOME", home.path().string())
            .set("XDG_STATE_HOME", (home / "state").string())
            .set("XDG_DATA_HOME", (home / "share").string())
            .unset("WRENLO_DEV")
            .unset("WRENLO_DATA_DIR");
    }

    // Writes a fresh record holding just these fields; without data_dir the default location stays
    // in force. The target's text is stored as given, so relative paths and trailing slashes reach
    // the code under test. A failed ASSERT leaves this helper only: the calling test is marked
    // failed but runs on.
    void stage(const std::optional<fs::path>& data_dir, const fs::path& target) {
        config::WrenloConfig record;
        if (data_dir) record.data_dir = data_dir->string();
        record.pending_move_to = target.string();
        ASSERT_TRUE(config::write(record));
    }

    // Before the first line is logged there is no file, and the empty string stands for that, so
    // callers can compare sizes from 0.
    std::string log() {
        std::error_code ec;
        const fs::path path = home / "state/io.vuda.Wrenlo/logs/wrenlo.log";
        return fs::exists(path, ec) ? read_file(path) : std::string();
    }

    // Declared before env, so it is destroyed after it: the folder still exists while the
    // environment object is torn down.
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
};

// The full successful path, with a collision of each kind: a file on both sides, a file in the
// target only, an emptied folder, a symbolic link in the source and a taken name for the old
// folder.
TEST_F(PendingMove, CopiesRecordsAndKeepsTheOldFolderAside) {
    const fs::path current = home / "Wrenlo";
    const fs::path target = home / "Target";
    write_creating_folders(current / "wrenlo.duckdb", "db");
    write_creating_folders(current / "thumbnails/a/1.jpg", "jpeg");
    write_creating_folders(home / "outside/secret.txt", "not mine");
    // The link points outside the data folder. Following it would copy files that do not belong to
    // the data.
    fs::create_directory_symlink(home / "outside", current / "link");
    write_creating_folders(current / "detector-ep.json", "current");
    // The target holds files of ours and an emptied folder of ours: taken, its own files kept.
    // (A folder of ours with files in it is the user's: see RefusedTargetsKeepTheData.)
    write_creating_folders(target / "detector-ep.json", "older");
    write_creating_folders(target / "bioclip-accel.attempt", "stays");
    fs::create_directories(target / "backups");
    // Takes the first choice of name for the old folder, so the move has to go on to Wrenlo.old1.
    fs::create_directories(home / "Wrenlo.old");
    stage(current, target);

    // Capturing has to start before the move, because the message is compared as a whole further
    // down.
    testing::internal::CaptureStderr();
    config::apply_pending_move(kOurs);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(read_file(target / "wrenlo.duckdb"), "db");
    EXPECT_EQ(read_file(target / "thumbnails/a/1.jpg"), "jpeg");
    EXPECT_EQ(read_file(target / "detector-ep.json"), "current") << "same-named files are replaced";
    EXPECT_EQ(read_file(target / "bioclip-accel.attempt"), "stays");
    // symlink_status looks at the entry itself. Plain exists would follow a copied link, and would
    // miss one whose destination is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "link"))) << "links are not followed";
    // The old folder is renamed rather than copied a second time: its former path is gone and its
    // database turns up under the new name.
    EXPECT_FALSE(fs::exists(current));
    EXPECT_EQ(read_file(home / "Wrenlo.old1/wrenlo.duckdb"), "db") << ".old is taken: .old1";
    const auto record = config::read();
    EXPECT_EQ(record.data_dir, target.string());
    EXPECT_EQ(record.pending_move_to, std::nullopt);
    // An exact comparison, so any further output on stderr fails the test as well as a changed
    // wording.
    EXPECT_EQ(err, "[wrenlo] data moved to \"" + target.string() +
                       "\"; previous folder kept at \"" + (home / "Wrenlo.old1").string() + "\"\n");
}

// The name is the folder plus ".old", then ".old1", ".old2" and so on, up to the first that is
// free. The function only picks a name: the second request for W.old2 still gets it, so the first
// did not create it.
TEST_F(PendingMove, OldFolderNames) {
    fs::create_directories(home / "W");
    EXPECT_EQ(config::old_folder_name(home / "W"), home / "W.old");
    fs::create_directories(home / "W.old");
    fs::create_directories(home / "W.old1");
    EXPECT_EQ(config::old_folder_name(home / "W"), home / "W.old2");
    // With the trailing slash kept, appending the suffix would give an entry inside the folder,
    // "W/.old", instead of a sibling.
    EXPECT_EQ(config::old_folder_name(home / "W/"), home / "W.old2");
}

// The two paths differ in text by a trailing slash but name one folder. Treating this as a real
// move would set the only copy of the data aside, so just the staging is dropped and data_dir
// keeps its earlier spelling.
TEST_F(PendingMove, SameFolderOnlyClearsTheStaging) {
    write_creating_folders(home / "Wrenlo/wrenlo.duckdb", "db");
    stage(home / "Wrenlo", home / "Wrenlo/");
    config::apply_pending_move();
    EXPECT_EQ(config::read().pending_move_to, std::nullopt);
    EXPECT_EQ(config::read().data_dir, (home / "Wrenlo").string());
    EXPECT_FALSE(fs::exists(home / "Wrenlo.old"));
}

// With no data_dir and no default folder on disk there is nothing to copy. The target is still
// created and recorded, and the default location under Pictures must not appear as a side effect.
TEST_F(PendingMove, MissingCurrentFolderCreatesTheTarget) {
    stage(std::nullopt, home / "Fresh");
    config::apply_pending_move();
    EXPECT_TRUE(fs::is_directory(home / "Fresh"));
    EXPECT_EQ(config::read().data_dir, (home / "Fresh").string());
    EXPECT_FALSE(fs::exists(home / "Pictures"));
}

// The environment names a development folder, but a staged move concerns the user's real data.
// With no data_dir recorded, that is the default Pictures/Wrenlo under the home folder, so "real"
// must arrive and "dev" stay where it is.
TEST_F(PendingMove, DevelopmentFolderIsNotTheSource) {
    env.set("WRENLO_DEV", "1").set("WRENLO_DATA_DIR", (home / "dev").string());
    write_creating_folders(home / "dev/wrenlo.duckdb", "dev");
    write_creating_folders(home / "Pictures/Wrenlo/wrenlo.duckdb", "real");
    stage(std::nullopt, home / "Target");
    testing::internal::CaptureStderr();
    config::apply_pending_move();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(read_file(home / "Target/wrenlo.duckdb"), "real");
    EXPECT_EQ(read_file(home / "dev/wrenlo.duckdb"), "dev");
}

// Each refusal must clear the staging, keep data_dir and the data, and log its reason once. The
// reasons also fix the order of the checks: /dev/zero is no folder either, but is reported as
// lying on a system file system.
TEST_F(PendingMove, RefusedTargetsKeepTheData) {
    struct Case {
        const char* name;
        std::string target;
        const char* reason;
    };
    const std::string current = (home / "Wrenlo").string();
    const Case cases[] = {
        {"relative", "elsewhere/Wrenlo", "the target is not an absolute path"},
        {"parent missing", (home / "no/such/Wrenlo").string(),
         "the target's parent folder does not exist"},
        {"inside the data folder", current + "/sub", "the target lies inside the data folder"},
        {"containing the data folder", home.path().string(), "the target contains the data folder"},
        {"holding a database", (home / "Other").string(),
         "the target already holds a Wrenlo database"},
        {"holding a write-ahead log", (home / "OtherLog").string(),
         "the target already holds a Wrenlo database"},
        {"holding the user's files", (home / "Holidays").string(),
         "the folder holds files of its own: choose a new or empty folder"},
        {"the user's files in a folder of the program's name", (home / "Named").string(),
         "the folder holds files of its own: choose a new or empty folder"},
        {"a file", (home / "Holidays/a.jpg").string(), "the path is not a folder"},
        {"on a system file system", "/proc/self", "the path lies on a system file system (/proc, "
                                                  "/sys, /dev)"},
        {"a device", "/dev/zero", "the path lies on a system file system (/proc, /sys, /dev)"},
    };
    write_creating_folders(home / "Holidays/a.jpg", "mine");
    // The name thumbnails is on the program's list, but a file inside makes the folder the user's.
    write_creating_folders(home / "Holidays/thumbnails/b.jpg", "mine too");
    // Nothing but a folder with a listed name lies here, so a check of top-level names alone would
    // accept this target.
    write_creating_folders(home / "Named/thumbnails/b.jpg", "mine");
    write_creating_folders(home / "Other/wrenlo.duckdb", "another installation");
    write_creating_folders(home / "OtherLog/wrenlo.duckdb.wal", "a foreign log");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written again for every case, so that each starts from the same data whatever the
        // previous one did.
        write_creating_folders(home / "Wrenlo/wrenlo.duckdb", "db");
        stage(fs::path(current), c.target);
        // The log grows from case to case. Its earlier length marks where this case's lines begin;
        // were the file to shrink, substr below would throw.
        const std::string before = log();
        testing::internal::CaptureStderr();
        config::apply_pending_move(kOurs);
        testing::internal::GetCapturedStderr();
        const std::string line = std::string("[wrenlo] data-folder move refused (") + c.reason +
                                 "); keeping current location\n";
        const std::string added = log().substr(before.size());
        EXPECT_NE(added.find(line), std::string::npos) << added;
        // First and last match at one position means a single occurrence. Two failed searches
        // would compare equal too, which is why the line's presence is checked first.
        EXPECT_EQ(added.find(line), added.rfind(line)) << "logged once";
        const auto record = config::read();
        EXPECT_EQ(record.pending_move_to, std::nullopt);
        EXPECT_EQ(record.data_dir, current);
        EXPECT_EQ(read_file(home / "Wrenlo/wrenlo.duckdb"), "db");
        // Matters for the target inside the data folder: it must be refused before anything is
        // created there.
        EXPECT_FALSE(fs::exists(home / "Wrenlo/sub"));
    }
    // The refused targets are checked after all cases have run: their own files are unchanged and
    // no database was copied in beside them.
    EXPECT_EQ(read_file(home / "Other/wrenlo.duckdb"), "another installation");
    EXPECT_EQ(read_file(home / "OtherLog/wrenlo.duckdb.wal"), "a foreign log");
    EXPECT_EQ(read_file(home / "Holidays/a.jpg"), "mine");
    EXPECT_FALSE(fs::exists(home / "Holidays/wrenlo.duckdb"));
    EXPECT_EQ(read_file(home / "Named/thumbnails/b.jpg"), "mine");
    EXPECT_FALSE(fs::exists(home / "Named/wrenlo.duckdb"));
}

// A move that passes the checks and breaks during copying. The source must stay in place under its
// own name, which requires the old folder to be set aside only after the copy has succeeded.
TEST_F(PendingMove, CopyFailureKeepsTheCurrentLocation) {
    write_creating_folders(home / "Wrenlo/wrenlo.duckdb", "db");
    // An emptied folder where the database file should go: taken, and the copy fails on it.
    fs::create_directories(home / "Target/wrenlo.duckdb");
    stage(home / "Wrenlo", home / "Target");
    testing::internal::CaptureStderr();
    config::apply_pending_move(kOurs);
    testing::internal::GetCapturedStderr();
    // Only the fixed text around the reason is checked; the reason itself is left open.
    EXPECT_NE(log().find("data-folder move failed ("), std::string::npos);
    EXPECT_NE(log().find("); keeping current location"), std::string::npos);
    EXPECT_EQ(config::read().data_dir, (home / "Wrenlo").string());
    // The staging is cleared on failure too, so the next call does not repeat the same failing
    // move.
    EXPECT_EQ(config::read().pending_move_to, std::nullopt);
    EXPECT_TRUE(fs::exists(home / "Wrenlo/wrenlo.duckdb"));
}

} // namespace
