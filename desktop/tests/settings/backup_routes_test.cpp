// The backup routes: listing, making a backup under the busy test, and the names that delete and
// restore accept; a staged restore put in place by the next start.
#include "desktop/settings/backup_routes.hpp"

#include "core/config/config.hpp"
#include "core/database/database.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/settings/backup_paths.hpp"
#include "desktop/tests/settings/route_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace backup_routes_test {

using json = nlohmann::json;
using settings_routes_test::RouteServer;
namespace fs = std::filesystem;

// Names come back in the order the route lists them, so a caller can check both count and order.
// RouteServer::get already records a failure when the status is not 200.
std::vector<std::string> listed_files(RouteServer& server) {
    std::vector<std::string> files;
    // The answer is held: a loop over a member of the temporary would read a freed value.
    const json listing = server.get("/backup");
    for (const json& entry : listing["backups"])
        files.push_back(entry["file"].get<std::string>());
    return files;
}

// Sets the time the listing reports as createdAt and sorts by. The file clock may count from
// another epoch than 1970, so the Unix seconds go through from_sys; a negative value gives a time
// before 1970.
void set_mtime(const fs::path& path, std::int64_t unix_secs) {
    const auto at = std::chrono::file_clock::from_sys(
        std::chrono::sys_seconds(std::chrono::seconds(unix_secs)));
    fs::last_write_time(path, at);
}

TEST(BackupRoutes, FirstBackupCreatesTheFolderAndIsListedFirst) {
    RouteServer server;
    const fs::path folder = server.data_dir() / "backups";
    // A missing folder lists as empty, and the next check shows that listing does not create it.
    EXPECT_EQ(server.get("/backup"), json::parse(R"({"backups":[]})"));
    ASSERT_FALSE(fs::exists(folder));

    // A database beside the backup folder, not in it: the count of 2 below would be 3 if the
    // listing looked there.
    testing_support::write_file(server.data_dir() / "elsewhere.duckdb", "x");
    fs::create_directories(folder);
    testing_support::write_file(folder / "wrenlo-1000.duckdb", "old");
    // The old time puts this file behind the new backup. The expected entry below takes createdAt
    // 1000 from it and size 3 from the three bytes of "old".
    set_mtime(folder / "wrenlo-1000.duckdb", 1000);

    const auto made = server.send("POST", "/backup");
    ASSERT_EQ(made.status, 200) << made.body;
    const json body = json::parse(made.body);
    const std::string file = body["file"];
    EXPECT_TRUE(file.starts_with("wrenlo-") && file.ends_with(".duckdb")) << file;
    EXPECT_EQ(body["ok"], true);
    // The size in the answer must be that of the finished file on disk, and the listing repeats
    // the same number further down.
    EXPECT_EQ(body["size"], fs::file_size(folder / file));
    EXPECT_GT(body["size"].get<std::uint64_t>(), 0u);
    // The copy is a database of this program: it can be staged for a restore.
    EXPECT_TRUE(database::stage_restore(server.data_dir() / "probe.duckdb", folder / file));

    const json listing = server.get("/backup");
    ASSERT_EQ(listing["backups"].size(), 2u);
    EXPECT_EQ(listing["backups"][0]["file"], file);
    EXPECT_EQ(listing["backups"][0]["size"], body["size"]);
    EXPECT_EQ(listing["backups"][1],
              json::parse(R"({"createdAt":1000,"file":"wrenlo-1000.duckdb","size":3})"));
}

// Two posts race for one backup. Holding the writer keeps the winner from finishing, so the loser
// is certain to arrive while a backup runs, with no dependence on timing.
TEST(BackupRoutes, ASecondBackupWhileOneRunsIsRefused) {
    RouteServer server;
    // The test holds the writer, so a backup that starts waits for it before its copy.
    std::optional<db::WriterGuard> writer(server.app().db.writer.lock());
    // Both slots exist before the threads start: each thread writes its own element, and the
    // vector never grows under the references they hold.
    std::vector<server::Response> answers(2);
    // Atomic because the post threads add to it while the test thread polls it.
    std::atomic<int> answered{0};
    std::vector<std::thread> posts;
    for (auto& answer : answers)
        posts.emplace_back([&] {
            answer = server.send("POST", "/backup");
            ++answered;
        });
    // Only the refused post can answer while the writer is held. The other is waiting for that
    // lock, so a count of 1 means the refusal came without waiting for the running backup.
    EXPECT_TRUE(testing_support::wait_until([&] { return answered == 1; }));
    // The writer must be released before the joins, or the waiting backup would never end and join
    // would hang.
    writer.reset();
    for (auto& post : posts)
        post.join();
    std::vector<int> statuses{answers[0].status, answers[1].status};
    // Either thread may win, so answers of 409 and 200 are sorted to 200 and 409 before the
    // comparison.
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<int>{200, 409}));
    for (const auto& answer : answers)
        if (answer.status == 409) {
            EXPECT_EQ(answer.body, R"({"error":"backup_running","ok":false})");
        }
    // The refused post left no file of its own.
    EXPECT_EQ(listed_files(server).size(), 1u);
    // Once it ended, the next one runs.
    EXPECT_EQ(server.send("POST", "/backup").status, 200);
}

// Reads the mode of the entry itself, without following a symbolic link. The mask leaves just the
// mode bits, so a result can be compared with a value such as 0600.
fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::mask;
}

TEST(BackupRoutes, BackupsAreOwnerOnlyWhereverTheFolderIs) {
    RouteServer server;
    testing_support::TempDir elsewhere;
    // A folder the program makes, with a parent it makes too, and one the user made.
    const fs::path made = elsewhere.path() / "new" / "backups";
    const fs::path chosen = elsewhere.path() / "chosen";
    fs::create_directories(chosen);
    // The mode is set outright because the one create_directories gives depends on the umask of
    // the run. The same goes for notes.txt below.
    fs::permissions(chosen, fs::perms(0755));
    testing_support::write_file(chosen / "notes.txt", "mine");
    fs::permissions(chosen / "notes.txt", fs::perms(0644));
    // Each round points the backup folder at one of the two and makes a backup there. The first
    // folder does not exist until the program makes it.
    for (const fs::path& folder : {made, chosen}) {
        const auto set = server.send("POST", "/storage/backup-dir",
                                     json{{"path", folder.string()}}.dump());
        ASSERT_EQ(set.status, 200) << set.body;
        const auto answer = server.send("POST", "/backup");
        ASSERT_EQ(answer.status, 200) << answer.body;
        const std::string file = json::parse(answer.body)["file"];
        // The file is 0600 in both folders, so its privacy does not rest on the mode of the folder
        // around it.
        EXPECT_EQ(mode_of(folder / file), fs::perms(0600)) << folder;
    }
    // What the program created is 0700, the parent included. The checks after it show that the
    // user's folder and the file already in it keep their modes.
    EXPECT_EQ(mode_of(made), fs::perms(0700));
    EXPECT_EQ(mode_of(made.parent_path()), fs::perms(0700));
    EXPECT_EQ(mode_of(chosen), fs::perms(0755));
    EXPECT_EQ(mode_of(chosen / "notes.txt"), fs::perms(0644));
}

TEST(BackupRoutes, ListingKeepsLowerCaseDatabaseNamesNewestFirst) {
    RouteServer server;
    const fs::path folder = server.data_dir() / "backups";
    // A folder with a database name: the listing goes by name and keeps it, while delete and
    // restore refuse such an entry in a later test.
    fs::create_directories(folder / "y.duckdb");
    for (const char* name : {"notes.txt", "X.DUCKDB", "a.duckdb", "b.duckdb", "c.duckdb"})
        testing_support::write_file(folder / name, "12345");
    // Times are set after the writes, since writing a file would move its time to now.
    set_mtime(folder / "y.duckdb", 3000);
    set_mtime(folder / "a.duckdb", 1000);
    set_mtime(folder / "b.duckdb", 2000);
    set_mtime(folder / "c.duckdb", -50); // before 1970
    const json listing = server.get("/backup")["backups"];
    // Six entries are in the folder; notes.txt and X.DUCKDB drop out because the ending must match
    // in lower case.
    ASSERT_EQ(listing.size(), 4u) << listing.dump();
    // Only the name is compared here, as the size of a folder depends on the file system.
    EXPECT_EQ(listing[0]["file"], "y.duckdb");
    EXPECT_EQ(listing[1]["file"], "b.duckdb");
    EXPECT_EQ(listing[2], json::parse(R"({"createdAt":1000,"file":"a.duckdb","size":5})"));
    // A time of -50 is reported as 0, and the file still sorts last.
    EXPECT_EQ(listing[3], json::parse(R"({"createdAt":0,"file":"c.duckdb","size":5})"));
}

TEST(BackupRoutes, BusyTestBeforeAnyWrite) {
    using server::BatchStatus;
    struct Case {
        const char* name;
        BatchStatus status;
        std::uint64_t progress_at; // 0: none
        bool busy;
    };
    // A fixed clock handed to the backup call, so that ages of exactly 11 and 12 seconds can be
    // tested.
    const std::uint64_t now = 1'800'000'000;
    // A running or paused batch is busy whatever the progress says. Otherwise the age of the last
    // progress decides: 11 seconds still counts as busy, 12 does not, and a time 30 seconds ahead
    // counts as busy even when the batch is done.
    static const Case cases[] = {
        {"idle, no progress", BatchStatus::idle, 0, false},
        {"running", BatchStatus::running, 0, true},
        {"paused", BatchStatus::paused, 0, true},
        {"cancelled", BatchStatus::cancelled, 0, false},
        {"done", BatchStatus::done, 0, false},
        {"progress 11 s old", BatchStatus::idle, now - 11, true},
        {"progress 12 s old", BatchStatus::idle, now - 12, false},
        {"progress in the future", BatchStatus::done, now + 30, true},
    };
    RouteServer server;
    // The name is built from the given time, so the path is known before the backup is made.
    const fs::path backup =
        server.data_dir() / "backups" / ("wrenlo-" + std::to_string(now) + ".duckdb");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one path; a file left by an earlier case would make a refused one look
        // as if it had written.
        fs::remove(backup);
        {
            // The inner block gives the mutex back before the backup call, which needs to look at
            // the batch status itself.
            std::lock_guard lock(server.app().work.batch_mutex);
            server.app().work.batch.status = c.status;
        }
        // Written in each case, 0 included, so no progress time carries over from the case before.
        server.app().processing_progress.with([&](auto& p) { p.at = c.progress_at; });
        const server::Response answer = server::backup_create_answer(server.state(), now);
        if (c.busy) {
            EXPECT_EQ(answer.status, 409);
            EXPECT_EQ(answer.body, R"({"error":"busy_analyzing","ok":false})");
            // A refusal comes before the copy: no file, not even a partial one, stands under the
            // backup's name.
            EXPECT_FALSE(fs::exists(backup));
        } else {
            EXPECT_EQ(answer.status, 200) << answer.body;
            EXPECT_TRUE(fs::is_regular_file(backup));
        }
    }
}

// A backup that cannot be written answers the route's sentence; the library's text, which names
// paths, goes to the log.
TEST(BackupRoutes, AFailedBackupAnswersTheRoutesSentence) {
    RouteServer server;
    // A file where the backup folder goes.
    testing_support::write_file(server.data_dir() / "backups", "not a folder");
    // Capture spans the one request, so the log text checked below comes from it.
    testing::internal::CaptureStderr();
    const auto made = server.send("POST", "/backup");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(made.status, 500);
    EXPECT_EQ(
        json::parse(made.body),
        (json{{"ok", false},
              {"error", "The backup could not be made. Your library is unchanged; try again."}}));
    // The answer must not show where the data folder is.
    EXPECT_EQ(made.body.find(server.data_dir().string()), std::string::npos) << made.body;
    // The log repeats the sentence of the answer behind the program's tag; the colon at its end is
    // where the library's own text follows.
    EXPECT_NE(log.find("[wrenlo] The backup could not be made. Your library is unchanged; try "
                       "again.: "),
              std::string::npos)
        << log;
}

TEST(BackupRoutes, RefusedNamesForDeleteAndRestore) {
    RouteServer server;
    const fs::path folder = server.data_dir() / "backups";
    fs::create_directories(folder / "y.duckdb");
    fs::create_directories(folder / "a");
    for (const char* name : {"a/b.duckdb", "a..b.duckdb", "C:x.duckdb", "X.DUCKDB", "kept.duckdb"})
        testing_support::write_file(folder / name, "x");
    testing_support::write_file(server.data_dir() / "x.duckdb", "x");
    // A backup of the default folder is unknown once another folder is chosen.
    testing_support::TempDir chosen;
    static const char* const names[] = {
        "../x.duckdb", "a/b.duckdb", "a\\b.duckdb", "a..b.duckdb",    "",
        "y.duckdb",    "C:x.duckdb", "X.DUCKDB",    "missing.duckdb", "kept.duckdb"};
    for (const char* route : {"/backup/delete", "/backup/restore"}) {
        // The record is written while the server runs, and the routes follow it without a restart.
        // With it in place kept.duckdb, which lies in the default folder, is refused like the
        // other names.
        config::WrenloConfig record;
        record.backup_dir = chosen.path().string();
        ASSERT_TRUE(config::write(record));
        for (const char* name : names) {
            SCOPED_TRACE(std::string(route) + " " + name);
            const auto answer = server.send("POST", route, json({{"file", name}}).dump());
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.body, R"({"error":"unknown backup","ok":false})");
        }
        // Without the record the default folder applies again, which the successful delete at the
        // end relies on.
        fs::remove(config::config_path());
    }
    // The refused requests neither deleted the file nor staged a restore.
    EXPECT_TRUE(fs::exists(folder / "kept.duckdb"));
    EXPECT_FALSE(fs::exists(database::staged_restore_path(server.data_dir() / "wrenlo.duckdb")));
    // A body without the field is 422, apart from the 400 for a name that was given but is not a
    // known backup.
    EXPECT_EQ(server.send("POST", "/backup/delete", "{}").status, 422);

    // The same name that was refused above is accepted now that its folder is the current one
    // again.
    const auto deleted = server.send("POST", "/backup/delete", R"({"file":"kept.duckdb"})");
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.body, R"({"ok":true})");
    EXPECT_FALSE(fs::exists(folder / "kept.duckdb"));
}

TEST(BackupRoutes, RestoreStagesTheLastChoiceForTheNextStart) {
    RouteServer server;
    const fs::path db_path = server.data_dir() / "wrenlo.duckdb";
    const fs::path folder = server.data_dir() / "backups";
    // The time passed in becomes part of the file name, here wrenlo-1000.duckdb, so the test can
    // ask for each backup by name.
    ASSERT_EQ(server::backup_create_answer(server.state(), 1000).status, 200);
    // The extra row makes the second backup differ from the first; comparing bytes later tells
    // which one was staged.
    server.exec("INSERT INTO settings (key, value) VALUES ('restored_marker', 'second')");
    ASSERT_EQ(server::backup_create_answer(server.state(), 2000).status, 200);
    testing_support::write_file(folder / "foreign.duckdb", "not a database at all");

    // The name passes as a known backup, so this fails on the content: a 500 with its own
    // sentence, not the 400 for unknown names.
    const auto foreign = server.send("POST", "/backup/restore", R"({"file":"foreign.duckdb"})");
    EXPECT_EQ(foreign.status, 500);
    EXPECT_EQ(
        json::parse(foreign.body),
        (json{{"ok", false}, {"error", "This file is not a Wrenlo backup. Nothing was changed."}}));

    // Both are staged in turn with no start between them, and the second choice replaces the
    // first.
    for (const char* name : {"wrenlo-1000.duckdb", "wrenlo-2000.duckdb"}) {
        const auto staged = server.send("POST", "/backup/restore", json({{"file", name}}).dump());
        EXPECT_EQ(staged.status, 200);
        EXPECT_EQ(staged.body, R"({"needsRestart":true,"ok":true})");
    }
    const fs::path staged = database::staged_restore_path(db_path);
    EXPECT_EQ(testing_support::read_file(staged),
              testing_support::read_file(folder / "wrenlo-2000.duckdb"));
    EXPECT_TRUE(fs::exists(folder / "wrenlo-2000.duckdb")); // the backup stays

    // The next start: the database closed, a write-ahead log left behind, the restore applied.
    server.stop();
    const fs::path wal = db_path.string() + ".wal";
    // Stands in for the log of the old database. Were it still there at the next open, it would
    // belong to a different file than the restored one.
    testing_support::write_file(wal, "old log");
    // Needs the database closed, hence the stop above: it swaps the file under db_path.
    database::apply_pending_restore(db_path);
    // The replaced database is kept under its own name, while the old log and the staged file are
    // gone, so a later start does not restore a second time.
    EXPECT_TRUE(fs::exists(database::pre_restore_path(db_path)));
    EXPECT_FALSE(fs::exists(wal));
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(testing_support::read_file(db_path),
              testing_support::read_file(folder / "wrenlo-2000.duckdb"));
}

} // namespace backup_routes_test
