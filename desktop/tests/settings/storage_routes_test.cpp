// The storage routes: what GET "/storage" reports and what the three POST routes record in the
// configuration file, with the resources-folder checks over an injected free space.
#include "desktop/settings/storage_routes.hpp"

#include "core/config/config.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/resources_dir/resources_dir.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/settings/route_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <variant>

#include <sys/wait.h>
#include <unistd.h>

namespace storage_routes_test {

using json = nlohmann::json;
using settings_routes_test::RouteServer;
namespace fs = std::filesystem;

// Every value has to come from a default here, and the request must not create the configuration
// file as a side effect.
TEST(StorageRoutes, GetWithoutConfigurationFile) {
    RouteServer server;
    const json storage = server.get("/storage");
    EXPECT_EQ(storage["dataDir"], server.data_dir().string());
    EXPECT_EQ(storage["defaultDataDir"], config::default_data_dir().string());
    // With no backup folder recorded, the backups belong inside the data folder.
    EXPECT_EQ(storage["backupDir"], (server.data_dir() / "backups").string());
    EXPECT_EQ(storage["resourcesDir"], storage["defaultResourcesDir"]);
    EXPECT_EQ(storage["defaultResourcesDir"], config::app_support_dir().string());
    EXPECT_TRUE(storage["pendingMoveTo"].is_null());
    EXPECT_TRUE(storage["pendingResourcesMoveTo"].is_null());
    EXPECT_TRUE(storage["resourcesMoveError"].is_null());
    // Only the type is pinned. The parser marks non-negative integers as unsigned, so a negative
    // or fractional size would fail.
    EXPECT_TRUE(storage["resourcesBytes"].is_number_unsigned());
    EXPECT_FALSE(fs::exists(config::config_path())); // reading writes nothing
}

// The same blank or null path means different things on the two routes: the data folder needs one
// and answers 400, while the backup folder goes back to its default and answers 200.
TEST(StorageRoutes, DataAndBackupFolderRequests) {
    struct Case {
        const char* route;
        const char* body;
        int status;
        const char* answer;
        std::optional<std::string> pending_move_to;
        // Consulted for the backup route only. The rows of the data route leave it unset, and the
        // test expects "/kept" for them.
        std::optional<std::string> backup_dir;
    };
    // Paths are trimmed before they are checked and recorded, so " /x " is kept as "/x". A
    // relative backup folder is refused and the earlier choice survives.
    static const Case cases[] = {
        {"/storage/data-dir", R"({"path":"   "})", 400, R"({"error":"path required","ok":false})",
         std::nullopt, std::nullopt},
        {"/storage/data-dir", R"({})", 400, R"({"error":"path required","ok":false})", std::nullopt,
         std::nullopt},
        {"/storage/data-dir", R"({"path":null})", 400, R"({"error":"path required","ok":false})",
         std::nullopt, std::nullopt},
        // Stored as checked: the start-up reads the text as it is.
        {"/storage/data-dir", R"({"path":" /x "})", 200, R"({"needsRestart":true,"ok":true})", "/x",
         std::nullopt},
        {"/storage/backup-dir", R"({"path":" /b "})", 200, R"({"ok":true})", std::nullopt, "/b"},
        {"/storage/backup-dir", R"({"path":null})", 200, R"({"ok":true})", std::nullopt,
         std::nullopt},
        {"/storage/backup-dir", R"({"path":"  "})", 200, R"({"ok":true})", std::nullopt,
         std::nullopt},
        {"/storage/backup-dir", R"({"path":"rel/backups"})", 400,
         R"({"error":"path must be absolute","ok":false})", std::nullopt, "/kept"},
    };
    RouteServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.body);
        // A folder chosen earlier: the refused request keeps it, the others replace or unset it.
        config::WrenloConfig before;
        before.backup_dir = "/kept";
        // The whole record is written anew for each row, so a pending move recorded by one row
        // cannot show up in the next.
        ASSERT_TRUE(config::write(before));
        const auto answer = server.send("POST", c.route, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.answer);
        const config::WrenloConfig after = config::read();
        EXPECT_EQ(after.pending_move_to, c.pending_move_to);
        const bool backup_route = std::string_view(c.route) == "/storage/backup-dir";
        EXPECT_EQ(after.backup_dir,
                  backup_route ? c.backup_dir : std::optional<std::string>("/kept"));
        const json storage = server.get("/storage");
        // The same server answers this without a restart, so the backup folder is taken from the
        // configuration file as it is at the time of the request.
        EXPECT_EQ(storage["backupDir"],
                  after.backup_dir ? *after.backup_dir : (server.data_dir() / "backups").string());
    }
}

// A folder in the file's place stops the rename whoever runs the test, whereas missing write
// rights would not stop the superuser.
TEST(StorageRoutes, ASettingsFileThatCannotBeWrittenAnswersASentence) {
    RouteServer server;
    // A folder takes the settings file's place right before the rename: nothing moves over it.
    platform::set_before_rename_hook_for_testing([](const fs::path&) {
        // Creating "held" also creates the configuration path itself as a folder, and a plain file
        // cannot be renamed over a folder.
        fs::create_directories(config::config_path() / "held");
    });
    const std::string refused = R"({"error":"the settings could not be saved","ok":false})";
    for (const char* route : {"/storage/data-dir", "/storage/backup-dir"}) {
        SCOPED_TRACE(route);
        // Capturing starts right before the request and ends right after it, so the log holds what
        // this one route wrote.
        testing::internal::CaptureStderr();
        const auto answer = server.send("POST", route, R"({"path":"/x"})");
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, refused);
        // The write's own text, with the file's path, is in the log only.
        EXPECT_NE(log.find("[wrenlo] the settings could not be saved: "), std::string::npos) << log;
        // Clears the folder the hook made, so that the second route starts without a configuration
        // file, as the first did.
        fs::remove_all(config::config_path());
    }
    // The hook is shared by the whole process and would spoil the writes of later tests. The
    // checks above are EXPECT and not ASSERT, so a failing one does not skip this line.
    platform::set_before_rename_hook_for_testing(nullptr);
}

// The data route takes a missing folder, an empty one or one laid out like an earlier data folder.
// The backup route is less strict and also accepts a folder with the user's own files.
TEST(StorageRoutes, FolderRequestsRefuseWhatCannotHoldData) {
    testing_support::TempDir dir;
    const fs::path empty = dir.path() / "empty";
    const fs::path previous = dir.path() / "previous";
    const fs::path users = dir.path() / "users";
    fs::create_directories(empty);
    // Holds nothing but folders with the program's own names, which is what makes it pass as an
    // earlier data folder.
    fs::create_directories(previous / "thumbnails");
    fs::create_directories(previous / "backups");
    fs::create_directories(users);
    std::ofstream(users / "holiday.jpg") << "mine";
    // The user's own files in a folder that bears one of the program's names.
    const fs::path named = dir.path() / "named";
    // The counterpart of `previous`: the name thumbnails alone is not enough, because a foreign
    // file lies inside it.
    fs::create_directories(named / "thumbnails");
    std::ofstream(named / "thumbnails" / "holiday.jpg") << "mine";
    std::ofstream(dir.path() / "file") << "a file";
    const std::string system = "the path lies on a system file system (/proc, /sys, /dev)";
    struct Case {
        const char* route;
        std::string path;
        int status;
        std::string error; ///< "" for an accepted folder
    };
    // The system sentence comes before the other checks: /dev/zero is not a folder either, but is
    // refused for where it lies. "/" and /etc are not system file systems in this sense and fail
    // because they already hold files. A path that is a plain file gets its own sentence on both
    // routes.
    const Case cases[] = {
        {"/storage/data-dir", "/proc/self/mem", 400, system},
        {"/storage/data-dir", "/dev/zero", 400, system},
        {"/storage/data-dir", "/sys/kernel", 400, system},
        {"/storage/data-dir", "/etc", 400, "the folder holds files of its own: choose a new or empty folder"},
        {"/storage/data-dir", "/", 400, "the folder holds files of its own: choose a new or empty folder"},
        {"/storage/data-dir", users.string(), 400,
         "the folder holds files of its own: choose a new or empty folder"},
        {"/storage/data-dir", named.string(), 400,
         "the folder holds files of its own: choose a new or empty folder"},
        {"/storage/data-dir", (dir.path() / "file").string(), 400, "the path is not a folder"},
        {"/storage/data-dir", "relative/x", 400, "path must be absolute"},
        {"/storage/data-dir", (dir.path() / "missing").string(), 200, ""},
        {"/storage/data-dir", empty.string(), 200, ""},
        {"/storage/data-dir", previous.string(), 200, ""},
        {"/storage/backup-dir", "/dev/zero", 400, system},
        {"/storage/backup-dir", "/proc/self", 400, system},
        {"/storage/backup-dir", (dir.path() / "file").string(), 400, "the path is not a folder"},
        {"/storage/backup-dir", users.string(), 200, ""},
    };
    RouteServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.route) + " " + c.path);
        // An empty record before each row, so that a value found afterwards can only come from
        // this request.
        ASSERT_TRUE(config::write(config::WrenloConfig{}));
        const auto answer = server.send("POST", c.route, json{{"path", c.path}}.dump());
        EXPECT_EQ(answer.status, c.status) << answer.body;
        const config::WrenloConfig after = config::read();
        if (c.status == 200) {
            // One check serves both routes: the data route fills the first field, the backup route
            // the second.
            EXPECT_EQ(after.pending_move_to.has_value() || after.backup_dir.has_value(), true);
            continue;
        }
        EXPECT_EQ(answer.body, json({{"error", c.error}, {"ok", false}}).dump());
        EXPECT_EQ(after.pending_move_to, std::nullopt);
        EXPECT_EQ(after.backup_dir, std::nullopt);
    }
    // A NUL or control character never reaches the configuration file, on any of the routes.
    for (const char* route : {"/storage/data-dir", "/storage/backup-dir", "/storage/resources-dir"}) {
        ASSERT_TRUE(config::write(config::WrenloConfig{}));
        // In a raw string the escape stays as written and becomes a NUL only when the server
        // decodes the JSON. This refusal is plain text, unlike the JSON objects of the other
        // refusals.
        const auto answer = server.send("POST", route, R"({"path":"/srv/x\u0000y"})");
        EXPECT_EQ(answer.status, 400) << route;
        EXPECT_EQ(answer.body, "the path in `path` holds a NUL or control character") << route;
        const config::WrenloConfig after = config::read();
        EXPECT_EQ(after.pending_move_to, std::nullopt) << route;
        EXPECT_EQ(after.backup_dir, std::nullopt) << route;
        EXPECT_EQ(after.pending_resources_move_to, std::nullopt) << route;
    }
}

/// Resources of `size` bytes in a temporary "current" folder, and a place to pick targets in.
struct ResourcesBed {
    // Has to stay the first member, as `current` and `picks` are initialised from its path. The
    // folder and all that is in it last as long as the bed.
    testing_support::TempDir dir;
    fs::path current = dir.path() / "current";
    fs::path picks = dir.path() / "picks";
    // The one model file is the whole content, so this is also the number of bytes a move needs.
    std::uint64_t size = 400;

    ResourcesBed() {
        fs::create_directories(current / "models");
        fs::create_directories(picks);
        // The stream is a temporary that ends with the statement, so the file is closed and
        // complete before anything measures it.
        std::ofstream(current / "models" / "m.onnx") << std::string(size, 'm');
    }
};

TEST(StorageRoutes, ResourcesTargetChecks) {
    struct Case {
        const char* name;
        // Joined to the picks folder and padded with blanks before the call; nullptr passes no
        // path at all, which selects the default folder.
        const char* picked;                // under the picks folder; nullptr: no path
        std::optional<std::uint64_t> free; // nullopt: unknown
        int status;
        const char* error;
        const char* target; // expected target under the picks folder
    };
    // The check asks for a twentieth on top of the size: 400 + 20 = 420 free bytes are accepted
    // and 419 are refused.
    const std::uint64_t need = 400;
    // A picked folder gets a sub-folder "Wrenlo Resources" unless it bears exactly that name
    // already. Unknown free space does not block a move. A target is taken as filled only when
    // files lie in it, so an empty models folder passes and a terrain folder with one file does
    // not. The picked folder itself must exist, while the sub-folder may be missing.
    static const Case cases[] = {
        {"exact head room", "p", need + need / 20, 200, nullptr, "p/Wrenlo Resources"},
        {"one byte short", "p", need + need / 20 - 1, 409, "no_space", nullptr},
        {"free space unknown", "p", std::nullopt, 200, nullptr, "p/Wrenlo Resources"},
        {"picked folder is the target", "Wrenlo Resources", std::nullopt, 200, nullptr,
         "Wrenlo Resources"},
        {"other letter case gets a sub-folder", "wrenlo resources", std::nullopt, 200, nullptr,
         "wrenlo resources/Wrenlo Resources"},
        {"terrain with a file", "full", std::nullopt, 409, "not_empty", nullptr},
        {"empty models folder does not count", "emptymodels", std::nullopt, 200, nullptr,
         "emptymodels/Wrenlo Resources"},
        {"missing parent", "absent/deeper", std::nullopt, 409, "not_a_folder", nullptr},
        {"no path means the default folder", nullptr, std::nullopt, 200, nullptr, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server_tests::test_home();
        ResourcesBed bed;
        fs::create_directories(bed.picks / "p");
        fs::create_directories(bed.picks / "Wrenlo Resources");
        fs::create_directories(bed.picks / "wrenlo resources");
        fs::create_directories(bed.picks / "full" / "Wrenlo Resources" / "terrain");
        std::ofstream(bed.picks / "full" / "Wrenlo Resources" / "terrain" / "t.pack") << "x";
        fs::create_directories(bed.picks / "emptymodels" / "Wrenlo Resources" / "models");
        config::WrenloConfig before;
        // An error left by an earlier move: an accepted request has to clear it, a refused one has
        // to keep it.
        before.resources_move_error = "copy_failed: models: earlier";
        ASSERT_TRUE(config::write(before));

        std::optional<std::string> path;
        // The blanks around the path must be gone from the target in the answer and in the record.
        if (c.picked) path = "  " + (bed.picks / c.picked).string() + " ";
        // One case picks a folder that is already there, so the later check compares with this
        // state and does not simply expect the target to be missing.
        const bool existed = c.target && fs::exists(bed.picks / c.target);
        // Stands in for the real free space, so the limit can be tested to the byte whatever disk
        // the test runs on.
        const auto free_fn = [&](const fs::path&) { return c.free; };
        const server::Response answer =
            server::resources_move_answer(bed.current, path, bed.picks / "default", free_fn);
        ASSERT_EQ(answer.status, c.status) << answer.body;
        const json body = json::parse(answer.body);
        const config::WrenloConfig after = config::read();
        if (c.status == 200) {
            const fs::path target = bed.picks / c.target;
            EXPECT_EQ(answer.body, json({{"ok", true},
                                         {"needsRestart", true},
                                         {"target", target.string()},
                                         {"bytes", need}})
                                       .dump());
            // The folder is made by the move at the next start, not by the request.
            EXPECT_EQ(fs::exists(target), existed);
            // Trying whether the folder can be written must leave no probe file, which matters
            // most where the target already exists.
            EXPECT_FALSE(fs::exists(target / ".wrenlo-write-probe"));
            EXPECT_EQ(after.pending_resources_move_to, target.string());
            EXPECT_EQ(after.resources_move_error, std::nullopt);
        } else {
            EXPECT_EQ(body["error"], c.error);
            EXPECT_EQ(after, before); // a refusal changes nothing
            if (std::string_view(c.error) == "no_space") {
                // The answer reports the bare size of 400 under both `need` and `needed`, without
                // the extra twentieth, next to the 419 that were free.
                EXPECT_EQ(answer.body, json({{"ok", false},
                                             {"error", "no_space"},
                                             {"need", need},
                                             {"needed", need},
                                             {"free", need + need / 20 - 1}})
                                           .dump());
            } else {
                // The other refusals keep `need` and `free` in the body as null and leave out
                // `needed` altogether.
                EXPECT_TRUE(body["need"].is_null());
                EXPECT_TRUE(body["free"].is_null());
                EXPECT_FALSE(body.contains("needed"));
            }
        }
    }
}

TEST(StorageRoutes, ResourcesTargetThatCannotBeCreated) {
    // /proc refuses new folders even to the superuser.
    server_tests::test_home();
    ResourcesBed bed;
    // The free space is reported as unknown, so a shortage cannot be the reason for the refusal.
    const server::Response answer = server::resources_move_answer(
        bed.current, "/proc", bed.picks, [](const fs::path&) { return std::nullopt; });
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, R"({"error":"not_writable","free":null,"need":null,"ok":false})");
}

TEST(StorageRoutes, ResourcesTargetIsCheckedWithoutCreatingIt) {
    server_tests::test_home();
    ResourcesBed bed;
    ASSERT_TRUE(config::write(config::WrenloConfig{}));
    const auto unknown_free = [](const fs::path&) { return std::optional<std::uint64_t>(); };
    // A kernel file system the superuser could write into.
    const fs::path device_target = "/dev/Wrenlo Resources";
    // A folder already there would make the check below blame this request for it.
    ASSERT_FALSE(fs::exists(device_target));
    const auto device = server::resources_move_answer(bed.current, "/dev", bed.picks, unknown_free);
    // Looked up before the clean-up and checked after it, so even a failing run does not leave a
    // folder in /dev.
    const bool device_made = fs::exists(device_target);
    std::error_code ignored;
    fs::remove(device_target, ignored); // what an old check would have left behind
    EXPECT_EQ(device.status, 409);
    EXPECT_EQ(device.body, R"({"error":"not_writable","free":null,"need":null,"ok":false})");
    EXPECT_FALSE(device_made);
    EXPECT_EQ(config::read().pending_resources_move_to, std::nullopt);

    // A good parent: accepted, and the folder is made by the move at the next start.
    fs::create_directories(bed.picks / "disk");
    const fs::path target = bed.picks / "disk" / "Wrenlo Resources";
    config::WrenloConfig record;
    // Names the folder with the model file as the current one, which gives the move below its
    // source.
    record.resources_dir = bed.current.string();
    ASSERT_TRUE(config::write(record));
    const auto accepted = server::resources_move_answer(bed.current, (bed.picks / "disk").string(),
                                                        bed.picks, unknown_free);
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_FALSE(fs::exists(target));
    // Checks for more than the missing target: nothing else, such as a probe file, may be left in
    // the picked folder either.
    EXPECT_TRUE(fs::is_empty(bed.picks / "disk"));
    // Carries out the staged move within the test, in place of a restart, using the record the
    // request has just written.
    const auto moved = resources_dir::apply_pending_now_in(bed.picks / "support", unknown_free);
    ASSERT_TRUE(std::holds_alternative<resources_dir::outcome::Moved>(moved));
    // The model file has to arrive complete in the target, which only now exists.
    EXPECT_EQ(testing_support::read_file(target / "models" / "m.onnx"), std::string(400, 'm'));
}

TEST(StorageRoutes, ResourcesTargetInAFolderTheUserCannotWriteIsRefused) {
    // The user's own view of /etc: the check runs in a child process without the superuser.
    server_tests::test_home();
    ResourcesBed bed;
    // Carries the child's answer back as text. Expectations that fail in a forked child would not
    // be counted by the parent's test run, so all checks are made in the parent.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child holds copies of the parent's objects, the temporary folder among them. It leaves
    // through _exit, which runs no destructors, so it neither removes the parent's folder nor goes
    // on with the remaining tests.
    if (child == 0) {
        ::close(channel[0]);
        // The exit code tells the parent how far the child got: 2 when it could not change its
        // user or group, 3 when the answer was not written in full, 0 when the text in the pipe is
        // complete.
        int code = 2;
        // The group has to change first, because a process that has given up the superuser may no
        // longer switch to another group.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const auto answer = server::resources_move_answer(
                bed.current, "/etc", bed.picks, [](const fs::path&) { return std::nullopt; });
            const std::string text = std::to_string(answer.status) + " " + answer.body;
            code =
                ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())
                    ? 0
                    : 3;
        }
        ::close(channel[1]);
        ::_exit(code);
    }
    ::close(channel[1]);
    std::string text;
    char buffer[256];
    // The loop ends when no write end is open any more, so the parent has to close its own copy
    // first or it would wait forever. Reading comes before waitpid, which keeps the child from
    // blocking on a full pipe while the parent waits for it.
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(channel[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit code, so this is settled before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not drop the superuser's rights";
    // The status and the body arrive as one text with a blank between them, so one comparison
    // covers both.
    EXPECT_EQ(text, R"(409 {"error":"not_writable","free":null,"need":null,"ok":false})");
    EXPECT_FALSE(fs::exists("/etc/Wrenlo Resources"));
}

TEST(StorageRoutes, ResourcesRouteInTheDefaultFolder) {
    RouteServer server;
    fs::create_directories(config::app_support_dir());
    // A blank path selects the default folder, where the resources already are. With no move
    // staged there is nothing to do or take back, so the request is refused.
    const auto same = server.send("POST", "/storage/resources-dir", R"({"path":""})");
    EXPECT_EQ(same.status, 409);
    EXPECT_EQ(same.body, R"({"error":"same_folder","free":null,"need":null,"ok":false})");

    testing_support::TempDir picks;
    // Stages a move away from the default folder. The picked folder does not bear the target's
    // name, so the sub-folder is what gets recorded.
    const auto moved = server.send("POST", "/storage/resources-dir",
                                   json({{"path", picks.path().string()}}).dump());
    ASSERT_EQ(moved.status, 200) << moved.body;
    const json storage = server.get("/storage");
    EXPECT_EQ(storage["pendingResourcesMoveTo"], (picks.path() / "Wrenlo Resources").string());
    EXPECT_TRUE(storage["resourcesMoveError"].is_null());

    // Asking for the folder the resources are in takes the staged move back.
    for (const char* body : {R"({"path":null})", R"({"path":""})", R"({"path":"  "})"}) {
        SCOPED_TRACE(body);
        // Each round stages the move again, because the round before ended with nothing staged.
        ASSERT_EQ(server.send("POST", "/storage/resources-dir",
                              json({{"path", picks.path().string()}}).dump())
                      .status,
                  200);
        const auto cancelled = server.send("POST", "/storage/resources-dir", body);
        EXPECT_EQ(cancelled.status, 200);
        // Taking a move back copies nothing and leaves the resources where they are, hence 0
        // bytes, no restart and the current folder as target.
        EXPECT_EQ(json::parse(cancelled.body),
                  json({{"ok", true},
                        {"needsRestart", false},
                        {"target", config::app_support_dir().string()},
                        {"bytes", 0}}));
        EXPECT_TRUE(server.get("/storage")["pendingResourcesMoveTo"].is_null());
        // With nothing staged the same request is refused again.
        EXPECT_EQ(server.send("POST", "/storage/resources-dir", body).status, 409);
    }
}

TEST(StorageRoutes, NamingAResourcesFolderOffTheDefaultTakesItsStagedMoveBack) {
    RouteServer server;
    testing_support::TempDir elsewhere;
    // The name differs from "Wrenlo Resources" on purpose: the usual rule would turn this pick
    // into a sub-folder of itself.
    const fs::path current = elsewhere.path() / "Models on the big disk";
    fs::create_directories(current);
    // The record is read first and then changed in one field, so whatever else it holds is written
    // back.
    config::WrenloConfig record = config::read();
    record.resources_dir = current.string();
    ASSERT_TRUE(config::write(record));
    testing_support::TempDir picks;
    const std::string pick = json({{"path", picks.path().string()}}).dump();
    ASSERT_EQ(server.send("POST", "/storage/resources-dir", pick).status, 200);

    const std::string same = json({{"path", current.string()}}).dump();
    const auto cancelled = server.send("POST", "/storage/resources-dir", same);
    EXPECT_EQ(cancelled.status, 200) << cancelled.body;
    // The answer names the current folder itself and not a sub-folder in it, so the comparison
    // with the current folder takes precedence over the naming rule.
    EXPECT_EQ(json::parse(cancelled.body)["target"], current.string());
    EXPECT_TRUE(server.get("/storage")["pendingResourcesMoveTo"].is_null());
}

} // namespace storage_routes_test
