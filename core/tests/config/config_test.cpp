// Configuration file format, data-folder rules, support-folder migration and the start-up lock.
#include "core/config/config.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace {

using config::WrenloConfig;
using testing_support::ScopedEnv;
using testing_support::TempDir;
namespace fs = std::filesystem;

// Builds a record in which only the data folder is set; the other fields keep their defaults.
WrenloConfig with_data_dir(std::string dir) {
    WrenloConfig record;
    record.data_dir = std::move(dir);
    return record;
}

TEST(ConfigParse, AcceptsOnlyWellFormedRecords) {
    WrenloConfig all;
    all.data_dir = "/d";
    all.backup_dir = "/b";
    all.pending_move_to = "/m";
    // The blanks are deliberate: parsing keeps a value exactly as written, and trimming is left to
    // the code that uses it.
    all.resources_dir = " /r ";
    all.pending_resources_move_to = "/pr";
    all.resources_move_error = "cross_device";
    struct Case {
        const char* name;
        std::string text;
        WrenloConfig expected;
    };
    // An expected {} is a record with nothing set. Parsing is all or nothing: a wrong type under
    // one known key also discards a good "data_dir" beside it, and a repeated key does so even
    // when the key is unknown. Null and the empty string differ: null leaves the field unset, ""
    // sets it.
    static const Case cases[] = {
        {"all six keys",
         R"({"data_dir":"/d","backup_dir":"/b","pending_move_to":"/m","resources_dir":" /r ",)"
         R"("pending_resources_move_to":"/pr","resources_move_error":"cross_device"})",
         all},
        {"null counts as absent", R"({"data_dir": null, "backup_dir": "/b"})",
         [] { WrenloConfig r; r.backup_dir = "/b"; return r; }()},
        {"unknown keys are ignored", R"({"data_dir":"/d","window":{"x":1},"n":[1,2]})",
         with_data_dir("/d")},
        {"empty text stays set", R"({"data_dir":""})", with_data_dir("")},
        {"escapes are decoded", R"({"data_dir":"C:\\x \"q\" \u00e9"})", with_data_dir("C:\\x \"q\" é")},
        {"a number makes the file unreadable", R"({"data_dir": 5})", {}},
        {"a wrong type anywhere known", R"({"data_dir":"/d","backup_dir":true})", {}},
        {"repeated key", R"({"data_dir":"/a","data_dir":"/b"})", {}},
        {"repeated unknown key", R"({"data_dir":"/a","x":1,"x":2})", {}},
        {"not an object", R"(["/d"])", {}},
        {"malformed", R"({"data_dir":"/d")", {}},
        {"empty file", "", {}},
        {"not UTF-8", "{\"data_dir\":\"/caf\xe9\"}", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(config::parse(c.text), c.expected) << c.name;
}

// The ban on repeated keys covers only the top level of the file. Here "k" is repeated inside an
// unknown value, and the data folder is still read.
TEST(ConfigParse, NestedRepeatedKeysInUnknownValuesDoNotMatter) {
    EXPECT_EQ(config::parse(R"({"data_dir":"/d","x":{"k":1,"k":2}})"), with_data_dir("/d"));
}

TEST(ConfigSerialize, WritesTheExactText) {
    struct Case {
        const char* name;
        WrenloConfig record;
        std::string expected;
    };
    WrenloConfig full;
    full.data_dir = "/d";
    full.pending_move_to = "/m";
    full.resources_dir = "/r";
    full.resources_move_error = "e";
    // The first three keys are always written, as null when unset, while the resource keys appear
    // only when they have a value. `full` leaves "backup_dir" and "pending_resources_move_to"
    // unset to show both rules in one text.
    static const Case cases[] = {
        {"only data_dir", with_data_dir("/home/u/Photos"),
         "{\n  \"data_dir\": \"/home/u/Photos\",\n  \"backup_dir\": null,\n  \"pending_move_to\": null\n}"},
        {"nothing set", {},
         "{\n  \"data_dir\": null,\n  \"backup_dir\": null,\n  \"pending_move_to\": null\n}"},
        {"optional keys only when set", full,
         "{\n  \"data_dir\": \"/d\",\n  \"backup_dir\": null,\n  \"pending_move_to\": \"/m\",\n"
         "  \"resources_dir\": \"/r\",\n  \"resources_move_error\": \"e\"\n}"},
        {"escapes", with_data_dir("a\\b\"c\nd\x01é"),
         "{\n  \"data_dir\": \"a\\\\b\\\"c\\nd\\u0001é\",\n  \"backup_dir\": null,\n"
         "  \"pending_move_to\": null\n}"},
    };
    for (const auto& c : cases) {
        auto text = config::serialize(c.record);
        // Stops the test here on failure, since the lines below dereference the result.
        ASSERT_TRUE(text) << c.name;
        EXPECT_EQ(*text, c.expected) << c.name;
        // Null and a left-out key both read back as unset, so the round trip gives an equal
        // record.
        EXPECT_EQ(config::parse(*text), c.record) << c.name << " reads back";
    }
}

// The byte 0xe9 opens a three-byte UTF-8 sequence that never follows. A path may hold such bytes
// on Linux but JSON text may not, so the caller gets an error rather than a changed path.
TEST(ConfigSerialize, RefusesTextThatIsNotUtf8) {
    auto text = config::serialize(with_data_dir("/caf\xe9"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, Errc::invalid_argument);
}

// Gives each test its own home folder, with the data and state folders inside it, and clears the
// development variables so that the settings of whoever runs the tests have no effect.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        env.set("HOME", home.path().string())
            .set("XDG_DATA_HOME", (home / "share").string())
            .set("XDG_STATE_HOME", (home / "state").string())
            .unset("WRENLO_DEV")
            .unset("WRENLO_DATA_DIR");
    }
    // Declared before `env` and so destroyed after it: the folder outlasts the object that set
    // variables naming paths inside it.
    TempDir home;
    ScopedEnv env;
};

TEST_F(ConfigHome, WriteReplacesTheWholeFileAndReadsBack) {
    testing_support::write_file(home / ".wrenlo-config.json",
                                R"({"data_dir":"/old","theme":"dark","backup_dir":"/b"})");
    // Callers change a setting by reading the record, altering a field and writing it all back.
    // "backup_dir" survives because it is in the record; the unknown "theme" is not and disappears
    // from the file.
    auto record = config::read();
    record.data_dir = "/new";
    ASSERT_TRUE(config::write(record));
    EXPECT_EQ(testing_support::read_file(home / ".wrenlo-config.json"),
              "{\n  \"data_dir\": \"/new\",\n  \"backup_dir\": \"/b\",\n  \"pending_move_to\": null\n}");
    EXPECT_EQ(config::read(), record);
    // Counts the entries of the home folder; the single one is the configuration file itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(home.path()), {}), 1) << "no temporary file left";
}

// A missing home is reported as an I/O error. Creating it would leave a folder tree at a path that
// may simply be wrong or not mounted.
TEST_F(ConfigHome, WriteDoesNotCreateAMissingHome) {
    env.set("HOME", (home / "gone").string());
    auto written = config::write(with_data_dir("/x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, Errc::io);
    EXPECT_FALSE(fs::exists(home / "gone"));
}

// A missing file is no error to the caller; it looks the same as a file with nothing set.
TEST_F(ConfigHome, MissingFileReadsAsUnset) { EXPECT_EQ(config::read(), WrenloConfig{}); }

TEST_F(ConfigHome, ResolvesTheDataFolder) {
    const auto base = home.path();
    struct Case {
        const char* name;
        std::optional<std::string> file;
        bool legacy_db;
        std::optional<std::string> dev;
        std::optional<std::string> dev_dir;
        fs::path expected;
    };
    // Together the rows fix the order of precedence: the override, if WRENLO_DEV is exactly "1"
    // and WRENLO_DATA_DIR is not empty; then a non-empty configured folder, even when the legacy
    // database exists; then the legacy folder if it holds its database; then Pictures/Wrenlo. An
    // unreadable configuration counts as none.
    const Case cases[] = {
        {"no configuration", std::nullopt, false, std::nullopt, std::nullopt, base / "Pictures/Wrenlo"},
        {"data_dir a number", R"({"data_dir": 5})", false, std::nullopt, std::nullopt,
         base / "Pictures/Wrenlo"},
        {"data_dir empty", R"({"data_dir": ""})", false, std::nullopt, std::nullopt,
         base / "Pictures/Wrenlo"},
        {"data_dir of blanks is a path", R"({"data_dir": "  "})", false, std::nullopt, std::nullopt,
         "  "},
        {"configured folder", R"({"data_dir": "/srv/photos"})", true, std::nullopt, std::nullopt,
         "/srv/photos"},
        {"legacy folder with its database", std::nullopt, true, std::nullopt, std::nullopt,
         base / ".wrenlo"},
        {"development override", R"({"data_dir": "/srv/photos"})", false, "1", "/tmp/x", "/tmp/x"},
        {"override needs exactly 1", std::nullopt, false, " 1", "/tmp/x", base / "Pictures/Wrenlo"},
        {"override needs exactly 1 (true)", std::nullopt, false, "true", "/tmp/x",
         base / "Pictures/Wrenlo"},
        {"override needs a folder", R"({"data_dir": "/srv/photos"})", false, "1", std::nullopt,
         "/srv/photos"},
        {"empty override folder", std::nullopt, false, "1", "", base / "Pictures/Wrenlo"},
    };
    for (const auto& c : cases) {
        // All rows share one home, so what the previous row left there is cleared first.
        fs::remove_all(base / ".wrenlo");
        fs::remove(base / ".wrenlo-config.json");
        fs::create_directories(base / ".wrenlo"); // present but, unless asked, without a database
        // An empty file is enough, as the choice depends on the database being there and not on
        // its content.
        if (c.legacy_db) testing_support::write_file(base / ".wrenlo/wrenlo.duckdb", "");
        if (c.file) testing_support::write_file(base / ".wrenlo-config.json", *c.file);
        // Made anew on each pass, so that one row's overrides are not meant to reach the next; a
        // variable the row leaves out stays as the fixture set it.
        ScopedEnv local;
        if (c.dev) local.set("WRENLO_DEV", *c.dev);
        if (c.dev_dir) local.set("WRENLO_DATA_DIR", *c.dev_dir);
        EXPECT_EQ(config::resolve_data_dir(), c.expected) << c.name;
    }
}

TEST_F(ConfigHome, WithoutHomeEverythingLiesInTheCurrentFolder) {
    env.unset("HOME");
    // Paths compare element by element without being normalised, so the leading "." is part of
    // what is expected here and below.
    EXPECT_EQ(config::home(), fs::path("."));
    EXPECT_EQ(config::config_path(), fs::path("./.wrenlo-config.json"));
    EXPECT_EQ(config::default_data_dir(), fs::path("./Pictures/Wrenlo"));
    EXPECT_EQ(config::legacy_data_dir(), fs::path("./.wrenlo"));
}

TEST_F(ConfigHome, BackupFolder) {
    // The folder need not exist: resolving only puts a path together.
    const fs::path data = "/data";
    EXPECT_EQ(config::resolve_backup_dir(data), data / "backups");
    testing_support::write_file(home / ".wrenlo-config.json", R"({"backup_dir": ""})");
    EXPECT_EQ(config::resolve_backup_dir(data), data / "backups");
    // The leading blank stays in the path, unlike in "resources_dir", which is trimmed before use.
    testing_support::write_file(home / ".wrenlo-config.json", R"({"backup_dir": " /nas/b"})");
    EXPECT_EQ(config::resolve_backup_dir(data), fs::path(" /nas/b")) << "used as written";
}

TEST_F(ConfigHome, ResourcesRootFollowsTheFileUntilSealed) {
    // Asked for rather than built from `home`, because the support folder is fixed at the first
    // call in a process and an earlier test may have made that call.
    const auto support = config::app_support_dir();
    EXPECT_EQ(config::resources_root(), support);
    // In a raw string the \t reaches the JSON parser as an escape and becomes a real tab, so the
    // trimming meets blanks and a tab. A value of blanks alone, further down, counts as unset.
    testing_support::write_file(home / ".wrenlo-config.json", R"({"resources_dir": "  /big/res \t"})");
    EXPECT_EQ(config::resources_root(), fs::path("/big/res"));
    EXPECT_EQ(config::models_cache_dir(), fs::path("/big/res/models"));
    EXPECT_EQ(config::terrain_cache_dir(), fs::path("/big/res/terrain"));
    testing_support::write_file(home / ".wrenlo-config.json", R"({"resources_dir": "   "})");
    EXPECT_EQ(config::resources_root(), support);

    // Sealing is for the whole process: check it in a child process.
    GTEST_FLAG_SET(death_test_style, "fast");
    testing_support::write_file(home / ".wrenlo-config.json", R"({"resources_dir": "/first"})");
    // In the child the first seal fixes "/first"; neither the rewritten file nor a second seal may
    // change it. std::exit does not destroy local objects, so the child deletes the folder itself.
    // It is the parent's folder too, which is why nothing may use it after this statement. The
    // empty pattern accepts any error output.
    EXPECT_EXIT(
        {
            config::seal_resources_root();
            bool first = config::resources_root() == fs::path("/first");
            testing_support::write_file(home / ".wrenlo-config.json", R"({"resources_dir": "/second"})");
            bool kept = config::resources_root() == fs::path("/first");
            config::seal_resources_root();
            bool ok = first && kept && config::resources_root() == fs::path("/first");
            fs::remove_all(home.path());
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ConfigSupportDir, FolderRules) {
    TempDir base;
    ScopedEnv env;
    // The three steps go down the fallbacks: XDG_DATA_HOME, then .local/share under HOME, then the
    // same path under the current folder.
    env.set("XDG_DATA_HOME", base.path().string());
    EXPECT_EQ(config::app_support_dir_for("io.vuda.Wrenlo"), base / "io.vuda.Wrenlo");
    env.unset("XDG_DATA_HOME").set("HOME", "/home/u");
    EXPECT_EQ(config::app_support_dir_for("x"), fs::path("/home/u/.local/share/x"));
    env.unset("HOME");
    EXPECT_EQ(config::app_support_dir_for("x"), fs::path("./.local/share/x"));
}

TEST(ConfigSupportDir, MigratesTheOldFolderOnce) {
    TempDir base;
    const auto fresh = base / "io.vuda.Wrenlo", old = base / "app.wrenlo";

    // With nothing to migrate the new path is returned but not created; the caller has to make the
    // folder before writing to it.
    EXPECT_EQ(config::resolve_support_dir(fresh, old), fresh) << "neither exists";
    EXPECT_FALSE(fs::exists(fresh)) << "not created here";

    fs::create_directories(old);
    testing_support::write_file(old / "app-path.txt", "/opt/wrenlo");
    // Captured around this one call, so that the exact comparison below sees the migration note
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_EQ(config::resolve_support_dir(fresh, old), fresh);
    auto note = testing::internal::GetCapturedStderr();
    EXPECT_EQ(note, "[wrenlo] migrated app support " + old.string() + " → " + fresh.string() + "\n");
    EXPECT_EQ(testing_support::read_file(fresh / "app-path.txt"), "/opt/wrenlo");
    EXPECT_FALSE(fs::exists(old));

    // Making the old folder again gives the case where both exist. Nothing is merged or deleted
    // then, so data in either folder survives.
    fs::create_directories(old);
    EXPECT_EQ(config::resolve_support_dir(fresh, old), fresh) << "both exist: new wins";
    EXPECT_TRUE(fs::exists(old)) << "the old one is left alone";
}

TEST(ConfigSupportDir, StaysOnTheOldFolderWhenTheMoveFails) {
    TempDir base;
    testing_support::write_file(base / "file", "");
    // The parent of the new folder is a regular file, so the move fails for every user, including
    // root, whom a permission bit would not stop.
    const auto fresh = base / "file" / "io.vuda.Wrenlo", old = base / "app.wrenlo";
    fs::create_directories(old);
    testing::internal::CaptureStderr();
    EXPECT_EQ(config::resolve_support_dir(fresh, old), old);
    auto note = testing::internal::GetCapturedStderr();
    // Only the start and the end are compared, because the reason between the brackets can vary
    // with the system.
    EXPECT_TRUE(note.starts_with("[wrenlo] could not migrate app support (")) << note;
    EXPECT_TRUE(note.ends_with(") — staying on " + old.string() + "\n")) << note;
}

TEST(ConfigSupportDir, FixedForTheProcessAndFirstRunMarker) {
    TempDir base;
    ScopedEnv env;
    env.set("XDG_DATA_HOME", base.path().string());
    // The marker lies in the old folder, so finding it later under the new name shows that the
    // migration carried the content along.
    fs::create_directories(base / "app.wrenlo");
    testing_support::write_file(base / "app.wrenlo" / ".factory-reset", "");
    // The folder is fixed on the first call of a process: check it in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The order matters: the first call migrates and fixes the folder, and only then is
    // XDG_DATA_HOME changed to show that it no longer counts. The child deletes its folder by hand
    // because std::exit skips the destructor of `base`. The last argument must be found in the
    // child's error output, which proves the move was reported.
    EXPECT_EXIT(
        {
            bool migrated = config::app_support_dir() == base / "io.vuda.Wrenlo";
            bool marker = config::first_run_forced() &&
                          config::first_run_sentinel() == base / "io.vuda.Wrenlo" / ".factory-reset";
            ::setenv("XDG_DATA_HOME", "/elsewhere", 1);
            bool fixed = config::app_support_dir() == base / "io.vuda.Wrenlo";
            fs::remove_all(base.path());
            std::exit(migrated && marker && fixed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "migrated app support");
}

// Whether a lock request on `file` waits in the kernel: a "->" line of /proc/locks naming its
// device and inode ("fe:00:10952886").
bool lock_request_waits(const fs::path& file) {
    struct stat about {};
    // Before the lock file exists nothing can wait on it, so a caller that polls gets false and
    // tries again.
    if (::stat(file.c_str(), &about) != 0) return false;
    // Device numbers are in hexadecimal and the inode in decimal, as the kernel prints them. The
    // blanks at both ends keep inode 123 from matching inside 1234.
    const std::string id = fmt::format(" {:02x}:{:02x}:{} ", major(about.st_dev), minor(about.st_dev),
                                       about.st_ino);
    // Opened again on each call, so that polling sees the current state of the table.
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line))
        if (line.find(" -> ") != std::string::npos && line.find(id) != std::string::npos) return true;
    return false;
}

TEST(StartupLock, SecondStartWaitsOnceForTheFirst) {
    TempDir dir;
    // The callback runs when a start has to wait, so for the first one it reports a failure. The
    // call also creates the "support" folder, which does not exist yet.
    auto first = config::startup_lock_in(dir / "support", [] { ADD_FAILURE() << "first must not wait"; });
    ASSERT_TRUE(first);
    EXPECT_TRUE(fs::exists(dir / "support" / "startup.lock"));

    // Both values are written by the second thread and read by this one while it runs, hence the
    // atomics.
    std::atomic<int> waits{0};
    std::atomic<bool> second_holds{false};
    std::thread second([&] {
        // The lock is local to the thread's function, so it is released when the thread ends.
        auto lock = config::startup_lock_in(dir / "support", [&] { ++waits; });
        second_holds = lock.has_value() && lock->locked();
    });
    const bool waited = testing_support::wait_until([&] { return waits.load() > 0; });
    // EXPECT and not ASSERT from here to the join: an early return would destroy a thread that can
    // still be joined, which ends the whole program.
    EXPECT_TRUE(waited) << "the second start never reported its wait";
    // The kernel lists the second start's request as waiting on the file, unless it took the
    // lock (wrongly) first.
    const bool settled = testing_support::wait_until([&] {
        return second_holds.load() || lock_request_waits(dir / "support" / "startup.lock");
    });
    EXPECT_TRUE(settled) << "the second start neither waits for the lock nor holds it";
    EXPECT_FALSE(second_holds.load()) << "the second start waits while the first holds the lock";
    // Must come before the join, since the second thread cannot finish until the first lock is
    // released.
    first.reset();
    second.join();
    EXPECT_TRUE(second_holds.load());
    // The callback reports the start of the wait once, however long the wait lasts.
    EXPECT_EQ(waits.load(), 1);
}

// Two ways to fail: the support folder cannot be created below a regular file, and the lock's own
// path is taken by a folder. Neither call gets as far as waiting, so an empty callback will do.
TEST(StartupLock, FailureMeansNoLock) {
    TempDir dir;
    testing_support::write_file(dir / "file", "");
    EXPECT_FALSE(config::startup_lock_in(dir / "file" / "support", {}));
    fs::create_directories(dir / "support" / "startup.lock"); // a folder cannot be opened for writing
    EXPECT_FALSE(config::startup_lock_in(dir / "support", {}));
}

} // namespace
