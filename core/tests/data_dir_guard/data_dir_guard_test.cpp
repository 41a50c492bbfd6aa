// The data-folder decision on a fake file system, the disk rules, the last-known file, candidate
// folders and the report text.
#include "core/data_dir_guard/data_dir_guard.hpp"

#include "core/tests/support/scoped_env.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;
using namespace data_dir_guard;
using testing_support::TempDir;

// A file system made of the paths that exist, the paths whose test fails, and the mount points.
struct FakeFs {
    // Paths are compared as exact strings, with no clean-up of separators or dots. A path in
    // neither this set nor the failing map is reported as not existing.
    std::set<std::string> existing;
    // Maps a path to the error text its existence test returns. It stands for a test that could
    // not be answered, which the guard must keep apart from a plain "does not exist".
    std::map<std::string, std::string> failing;
    // Holds mount points, not folders on them: "/media/ana/PHOTOS" is an entry, while
    // "/media/ana/PHOTOS/Wrenlo" is not.
    std::set<std::string> mounted;

    // The returned function keeps a pointer to this object, so the fake must outlive each call
    // made through it. Changes to the sets after this call are seen by later tests of a path.
    TryExistsFn exists() const {
        return [this](const Path &p) -> Result<bool> {
            // The failing paths are looked up first, so a path listed in both containers gives the
            // error and not true.
            if (auto it = failing.find(p.string()); it != failing.end())
                return fail(Errc::io, it->second);
            return existing.count(p.string()) > 0;
        };
    }
    // Like the existence test, this captures the object by pointer. A mount test has no error
    // result: an unlisted path is simply not mounted.
    MountedFn mounts() const {
        return [this](const Path &p) { return mounted.count(p.string()) > 0; };
    }
};

// Table of start-up situations run through prepare_with. The questions "does it exist" and "is it
// mounted" are answered by the fake, while folder creation happens for real inside the temporary
// folder, so both the returned value and the effect on disk can be checked.
TEST(DataDirGuard, PrepareDecidesFromConfigurationLastKnownAndDisks) {
    TempDir tmp;
    testing_support::ScopedEnv env;
    // prepare_with is given no user name, and the disk rules accept /media/<user>/ for one user at
    // a time. The environment is fixed here so that the /media/ana cases do not depend on who runs
    // the tests.
    env.set("USER", "ana");
    const std::string root = tmp.path().string();
    // The legacy and the default folder both lie under "home", so a single check on that parent
    // later shows whether either of them was created.
    const Path legacy = tmp / "home/.wrenlo";
    const Path fallback = tmp / "home/Pictures/Wrenlo";
    // This path lies outside the temporary folder. The cases that use it expect a Problem, so
    // nothing has to be created there.
    const std::string usb = "/media/ana/PHOTOS/Wrenlo";

    // One situation: the first two optionals are what the configuration and the last-known record
    // say, the next three members fill the fake file system, and the variant holds the expected
    // outcome.
    struct Case {
        const char *name;
        std::optional<std::string> data_dir;
        std::optional<std::string> last_known;
        std::set<std::string> existing;
        std::map<std::string, std::string> failing;
        std::set<std::string> mounted;
        std::variant<Prepared, Problem> expected;
        bool creates; // whether the expected folder exists afterwards
    };
    // A last-known folder different from both the legacy and the default one, so a result equal to
    // it can have come from nowhere but the last-known input.
    const std::string known = root + "/elsewhere/Wrenlo";
    // The outcome turns on where wrenlo.duckdb is found. An empty configured string counts as no
    // configuration, so the last-known folder is adopted and flagged. A configured or last-known
    // folder without its database is a Problem, not a reason to start afresh in the default
    // folder. For the same usb path, an unmounted /media/ana/PHOTOS gives DiskAbsent and a mounted
    // one gives Missing. A failed test gives AccessDenied naming the database file, unless the
    // wanted folder is found anyway.
    const Case cases[] = {
        {"first run creates the default folder",
         std::nullopt,
         std::nullopt,
         {},
         {},
         {},
         Prepared{fallback, false},
         true},
        {"empty configuration adopts the last known folder",
         std::string(""),
         known,
         {known + "/wrenlo.duckdb"},
         {},
         {},
         Prepared{known, true},
         true},
        {"configured folder holding the database",
         root + "/mine",
         std::nullopt,
         {root + "/mine/wrenlo.duckdb"},
         {},
         {},
         Prepared{root + "/mine", false},
         true},
        {"legacy folder holding the database",
         std::nullopt,
         std::nullopt,
         {legacy.string() + "/wrenlo.duckdb"},
         {},
         {},
         Prepared{legacy, false},
         true},
        {"configured folder on an absent removable disk",
         usb,
         std::nullopt,
         {},
         {},
         {},
         Problem{DiskAbsent{usb, "PHOTOS"}},
         false},
        {"configured folder gone from a present disk",
         usb,
         std::nullopt,
         {},
         {},
         {"/media/ana/PHOTOS"},
         Problem{Missing{usb}},
         false},
        {"configured folder gone from the internal disk",
         root + "/gone",
         std::nullopt,
         {},
         {},
         {},
         Problem{Missing{root + "/gone"}},
         false},
        {"last known folder without its database",
         std::nullopt,
         known,
         {},
         {},
         {},
         Problem{Missing{known}},
         false},
        {"I/O error while testing the first-run folder",
         std::nullopt,
         std::nullopt,
         {},
         {{fallback.string() + "/wrenlo.duckdb", "Permission denied"}},
         {},
         Problem{AccessDenied{fallback / "wrenlo.duckdb", "Permission denied"}},
         false},
        {"I/O error while testing a configured folder",
         root + "/locked",
         std::nullopt,
         {},
         {{root + "/locked/wrenlo.duckdb", "Input/output error"}},
         {},
         Problem{AccessDenied{root + "/locked/wrenlo.duckdb", "Input/output error"}},
         false},
        {"an I/O error elsewhere is ignored when the folder is found",
         root + "/mine",
         std::nullopt,
         {root + "/mine/wrenlo.duckdb"},
         {{legacy.string() + "/wrenlo.duckdb", "Permission denied"}},
         {},
         Prepared{root + "/mine", false},
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Earlier cases create real folders here. They are removed first, because the problem
        // cases check that "home" does not exist and the others that their folder was made in this
        // pass. The error-code overload reports a file system failure through ec instead of
        // throwing.
        fs::remove_all(tmp / "home", ec);
        fs::remove_all(tmp / "elsewhere", ec);
        fs::remove_all(tmp / "mine", ec);
        config::WrenloConfig record;
        record.data_dir = c.data_dir;
        // Stays empty when the case has no last-known folder, which is different from holding an
        // empty path.
        std::optional<Path> last;
        if (c.last_known) last = Path(*c.last_known);
        // A named object and not a temporary: the functions handed to prepare_with below point
        // back into it.
        FakeFs fake{c.existing, c.failing, c.mounted};
        const GuardInputs inputs{record, legacy, fallback, last};

        auto got = prepare_with(inputs, fake.exists(), fake.mounts());
        // Both variants must hold the same alternative before the std::get calls below, which
        // would otherwise throw. ASSERT leaves the test at the first mismatch, so the remaining
        // cases are not run.
        ASSERT_EQ(got.index(), c.expected.index());
        if (auto *prepared = std::get_if<Prepared>(&got)) {
            const auto &want = std::get<Prepared>(c.expected);
            EXPECT_EQ(prepared->path, want.path);
            EXPECT_EQ(prepared->from_last_known, want.from_last_known);
            // This looks at the real disk. In the cases where the fake merely claims that a
            // database exists, the folder was removed above, so its presence now shows that
            // prepare_with creates the folder for a found database too, and not just on a first
            // run.
            EXPECT_TRUE(fs::is_directory(prepared->path));
        } else {
            EXPECT_EQ(std::get<Problem>(got), std::get<Problem>(c.expected))
                << debug_string(std::get<Problem>(got));
            // Even the AccessDenied case for the default folder must leave it uncreated: a test
            // that failed does not prove that there is no database, so it must not be treated as a
            // first run.
            EXPECT_FALSE(fs::exists(tmp / "home")) << "a problem creates nothing";
        }
    }
}

// Drives the first-run path into a real creation failure and checks that the caller gets the
// folder and the system's text.
TEST(DataDirGuard, CannotCreateCarriesTheSystemError) {
    TempDir tmp;
    testing_support::write_file(tmp / "file", "x");
    config::WrenloConfig record;
    const Path legacy = tmp / "legacy";
    // A directory cannot be made beneath a regular file, whatever the rights of the user running
    // the test.
    const Path blocked = tmp / "file/Wrenlo"; // a file stands where a folder should be
    const std::optional<Path> last;
    // Nothing is configured, nothing was last known and the function finds no database anywhere,
    // so the default folder must be created, which is the blocked path. The mount function is left
    // to its default argument.
    auto got = prepare_with({record, legacy, blocked, last},
                            [](const Path &) -> Result<bool> { return false; });
    ASSERT_TRUE(std::holds_alternative<Problem>(got));
    // The outer check guarantees that a Problem is held. get_if then gives null for another kind
    // of problem, which the next assertion catches before the pointer is used.
    auto *cannot = std::get_if<CannotCreate>(&std::get<Problem>(got));
    ASSERT_NE(cannot, nullptr);
    EXPECT_EQ(cannot->path, blocked);
    // The wording comes from the system and varies with platform and language, so no exact text is
    // expected.
    EXPECT_FALSE(cannot->error.empty());
}

// Checks how the root and the display name of a removable or network disk are read from the text
// of a path, without touching a file system.
TEST(DataDirGuard, DiskRoots) {
    struct Case {
        const char *path;
        // What each rule set must return for the path, with nullopt meaning that it sees no disk
        // there.
        std::optional<DiskRoot> linux_root;
        std::optional<DiskRoot> foreign_root;
    };
    // A root needs its name part: "/media/ana/" and "/mnt/" stop short of one and give nothing.
    // For drive letters, "e:" and "e:/x" are both normalised to root "E:\" with name "E:", while
    // "E:Photos" has no separator after the colon and is refused. A network path needs server and
    // share, and a doubled separator between them is folded into one.
    static const Case cases[] = {
        {"/media/ana/PHOTOS/Wrenlo", DiskRoot{"/media/ana/PHOTOS", "PHOTOS"}, std::nullopt},
        {"/media/ana/PHOTOS", DiskRoot{"/media/ana/PHOTOS", "PHOTOS"}, std::nullopt},
        {"/run/media/ana/My Disk/a", DiskRoot{"/run/media/ana/My Disk", "My Disk"}, std::nullopt},
        {"/mnt/backup/Wrenlo", DiskRoot{"/mnt/backup", "backup"}, std::nullopt},
        {"/media/bob/PHOTOS/Wrenlo", std::nullopt, std::nullopt},
        {"/media/ana/", std::nullopt, std::nullopt},
        {"/mnt/", std::nullopt, std::nullopt},
        {"/home/ana/Pictures/Wrenlo", std::nullopt, std::nullopt},
        {"E:\\Photos\\Wrenlo", std::nullopt, DiskRoot{"E:\\", "E:"}},
        {"e:", std::nullopt, DiskRoot{"E:\\", "E:"}},
        {"e:/x", std::nullopt, DiskRoot{"E:\\", "E:"}},
        {"E:Photos", std::nullopt, std::nullopt},
        {"\\\\nas\\share\\Wrenlo", std::nullopt, DiskRoot{"\\\\nas\\share", "\\\\nas\\share"}},
        {"\\\\nas\\\\share", std::nullopt, DiskRoot{"\\\\nas\\share", "\\\\nas\\share"}},
        {"\\\\nas", std::nullopt, std::nullopt},
        {"\\\\nas\\", std::nullopt, std::nullopt},
        {"/Volumes/Card/Wrenlo", std::nullopt, DiskRoot{"/Volumes/Card", "Card"}},
        {"/Volumes/", std::nullopt, std::nullopt},
    };
    // Each path goes through both functions, so a path of one family is also shown to be ignored
    // by the rules of the other.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The user name is passed in, so this test needs no environment. With "ana", the folder
        // /media/bob/PHOTOS is not taken for a disk.
        EXPECT_EQ(linux_disk_root(c.path, "ana"), c.linux_root);
        EXPECT_EQ(foreign_disk_root(c.path), c.foreign_root);
    }
}

// The mount test is injected to play the same disk unplugged and plugged in; the last two checks
// ask the real system.
TEST(DataDirGuard, AbsentDiskFollowsTheMountTableNotTheFolder) {
    TempDir tmp;
    // The mount point stays as an empty folder when the disk is unplugged.
    auto none = [](const Path &) { return false; };
    auto present = [](const Path &p) { return p == "/media/ana/PHOTOS"; };
    EXPECT_EQ(absent_disk("/media/ana/PHOTOS/Wrenlo", none, "ana"), "PHOTOS");
    EXPECT_EQ(absent_disk("/media/ana/PHOTOS/Wrenlo", present, "ana"), std::nullopt);
    // With nothing mounted at all, a path outside the removable roots still has no absent disk, so
    // an ordinary folder is not blamed on a missing one.
    EXPECT_EQ(absent_disk(tmp.path(), none, "ana"), std::nullopt);
    EXPECT_TRUE(is_mount_point("/"));
    EXPECT_FALSE(is_mount_point(tmp.path()));
}

// Pins the debug text of each kind of problem, including how quotes and backslashes inside values
// are escaped.
TEST(DataDirGuard, DebugRendering) {
    struct Case {
        Problem problem;
        const char *text;
    };
    // The raw strings show the output as it is: the path C:\W has one backslash in memory and is
    // rendered with two, and the quotes around "space" gain a backslash each.
    const Case cases[] = {
        {Missing{"/a/b"}, R"(Missing("/a/b"))"},
        {DiskAbsent{"/media/u/X/W", "X"}, R"(DiskAbsent { path: "/media/u/X/W", disk: "X" })"},
        {CannotCreate{"/a", "No \"space\""},
         R"(CannotCreate { path: "/a", error: "No \"space\"" })"},
        {AccessDenied{"C:\\W", "denied"}, R"(AccessDenied { path: "C:\\W", error: "denied" })"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(debug_string(c.problem), c.text);
}

TEST(DataDirGuard, FreshDirAndStorageTarget) {
    // The set holds the database file inside "/d/Wrenlo" but not that folder itself, whereas
    // "/d/Wrenlo 2" is listed as a folder. The two entries thus cover two ways for a name to be
    // taken.
    std::set<std::string> existing{"/d/Wrenlo/wrenlo.duckdb", "/d/Wrenlo 2"};
    auto exists = [&](const Path &p) { return existing.count(p.string()) > 0; };
    // "Wrenlo" is refused for the database in it and "Wrenlo 2" because it exists, so numbering
    // goes on to 3. A free name, as in the next check, is returned without a number.
    EXPECT_EQ(fresh_dir("/d/Wrenlo", exists), Path("/d/Wrenlo 3"));
    EXPECT_EQ(fresh_dir("/d/Other", exists), Path("/d/Other"));
    // Either flag alone keeps the chosen path as it is. With both false, a "Wrenlo" folder is
    // added beneath it.
    EXPECT_EQ(storage_target("/p", false, true), Path("/p"));
    EXPECT_EQ(storage_target("/p", true, false), Path("/p"));
    EXPECT_EQ(storage_target("/p", false, false), Path("/p/Wrenlo"));
}

TEST(DataDirGuard, LastKnownFile) {
    TempDir tmp;
    // The folder does not exist yet: reading from it gives no value instead of an error, and
    // recording has to create it.
    const Path support = tmp / "support";
    EXPECT_EQ(read_last_known(support), std::nullopt);
    ASSERT_TRUE(record_last_known(support, "/data/Wrenlo"));
    // The exact bytes are compared, so the path is stored without a final newline.
    EXPECT_EQ(testing_support::read_file(support / "last-data-dir.txt"), "/data/Wrenlo");
    EXPECT_EQ(read_last_known(support), Path("/data/Wrenlo"));

    // The same folder (a trailing separator makes no difference) is not written again.
    testing_support::write_file(support / "last-data-dir.txt", "  /data/Wrenlo\n");
    // The padded text written above serves as a marker. Reading trims it to the same folder, so
    // the call succeeds without writing; a rewrite would have removed the spaces and the newline.
    ASSERT_TRUE(record_last_known(support, "/data/Wrenlo/"));
    EXPECT_EQ(testing_support::read_file(support / "last-data-dir.txt"), "  /data/Wrenlo\n");

    // Text that is blank after trimming counts as nothing recorded, not as an empty path.
    testing_support::write_file(support / "last-data-dir.txt", " \n");
    EXPECT_EQ(read_last_known(support), std::nullopt);
    // The byte 0xFF cannot occur in UTF-8, so a damaged record is ignored and not turned into a
    // path.
    testing_support::write_file(support / "last-data-dir.txt", "/bad\xff");
    EXPECT_EQ(read_last_known(support), std::nullopt);
}

TEST(DataDirGuard, WritableProbeLeavesNothing) {
    TempDir tmp;
    // Neither "new" nor "new/folder" exists, so the probe creates the missing parents as well. The
    // folder stays, but the next check finds nothing left in it.
    ASSERT_TRUE(probe_writable(tmp / "new/folder"));
    EXPECT_TRUE(fs::is_empty(tmp / "new/folder"));
    testing_support::write_file(tmp / "file", "x");
    // The parent is a regular file, so the folder cannot be made, and the probe answers with a
    // failure.
    EXPECT_FALSE(probe_writable(tmp / "file/sub"));
}

TEST(DataDirGuard, CandidatesIncludeOldFoldersOnce) {
    // The listing is deliberately out of order and holds an unrelated folder, so sorting and
    // filtering by name both show in the result.
    std::map<std::string, std::vector<Path>> listing{
        {"/home/u/Pictures",
         {"/home/u/Pictures/Wrenlo.old1", "/home/u/Pictures/Other", "/home/u/Pictures/Wrenlo.old",
          "/home/u/Pictures/Wrenlo"}},
    };
    // For a folder not in the map, operator[] adds and returns an empty list, so other parents
    // simply have no entries.
    auto list = [&](const Path &p) { return listing[p.string()]; };
    auto got = candidate_dirs("/home/u/Pictures/Wrenlo", "/home/u/.wrenlo",
                              "/home/u/Pictures/Wrenlo/", Path("/mnt/x/Wrenlo"), list);
    // The first folder arrives three times: as an argument, again with a trailing separator, and
    // in the listing. It appears once. The renamed copies follow it in sorted order, and the
    // remaining arguments come after them.
    const std::vector<Path> want{"/home/u/Pictures/Wrenlo", "/home/u/Pictures/Wrenlo.old",
                                 "/home/u/Pictures/Wrenlo.old1", "/home/u/.wrenlo",
                                 "/mnt/x/Wrenlo"};
    EXPECT_EQ(got, want);
}

TEST(DataDirGuard, ReportText) {
    // The members are filled by position, so a change to their order in ReportFacts has to be
    // repeated here. The expected folder in the report is not among them; it comes from the
    // problem itself.
    ReportFacts facts{DiskAbsent{"/media/ana/PHOTOS/Wrenlo", "PHOTOS"},
                      std::nullopt,
                      "/home/ana/.wrenlo-config.json",
                      std::string("{\n  \"data_dir\": \"/media/ana/PHOTOS/Wrenlo\"\n}"),
                      {},
                      {{"/home/ana/Pictures/Wrenlo", false}, {"/home/ana/.wrenlo", true}},
                      "1.1.0",
                      "prod",
                      "Debian",
                      "one\r\ntwo\n"};
    // The configuration text is indented by two spaces on each line, and the log's "\r\n" becomes
    // "\n". Missing values are spelled out, as in "(none recorded)" and "(none listed)".
    EXPECT_EQ(report_text(facts), "Startup: disk PHOTOS not connected\n"
                                  "Problem: disk absent (PHOTOS)\n"
                                  "Expected folder: /media/ana/PHOTOS/Wrenlo\n"
                                  "Last known folder: (none recorded)\n"
                                  "Config file: /home/ana/.wrenlo-config.json\n"
                                  "  {\n"
                                  "    \"data_dir\": \"/media/ana/PHOTOS/Wrenlo\"\n"
                                  "  }\n"
                                  "Mounted disks: (none listed)\n"
                                  "wrenlo.duckdb at usual locations:\n"
                                  "  [no ] /home/ana/Pictures/Wrenlo\n"
                                  "  [yes] /home/ana/.wrenlo\n"
                                  "Version: 1.1.0 \u00b7 Channel: prod \u00b7 System: Debian\n"
                                  "--- Startup log (last 80 lines) ---\n"
                                  "one\ntwo\n");

    // The same facts are turned round to reach the other branches: a known folder, no
    // configuration text, listed disks, no candidates and no log.
    facts.problem = AccessDenied{"/x", "denied"};
    facts.last_known = Path("/old");
    facts.config_text.reset();
    facts.disks = {"/", "/media/ana/PHOTOS"};
    facts.candidates.clear();
    facts.log_tail.clear();
    // Headings stay even when nothing follows them: the candidate heading is printed without
    // entries, and an empty log leaves one blank line.
    EXPECT_EQ(report_text(facts), "Startup: access to the Wrenlo data folder denied\n"
                                  "Problem: access denied (denied)\n"
                                  "Expected folder: /x\n"
                                  "Last known folder: /old\n"
                                  "Config file: /home/ana/.wrenlo-config.json\n"
                                  "  (absent)\n"
                                  "Mounted disks: /, /media/ana/PHOTOS\n"
                                  "wrenlo.duckdb at usual locations:\n"
                                  "Version: 1.1.0 \u00b7 Channel: prod \u00b7 System: Debian\n"
                                  "--- Startup log (last 80 lines) ---\n"
                                  "\n");
    // The two kinds of problem that the reports above do not use.
    EXPECT_EQ(report_subject(Missing{"/x"}), "Startup: Wrenlo data folder not found");
    EXPECT_EQ(report_subject(CannotCreate{"/x", "e"}),
              "Startup: Wrenlo data folder cannot be created");
}

// Covers counting from the end of a text with mixed line endings, then the 80-line size that the
// report names.
TEST(DataDirGuard, LastLines) {
    struct Case {
        const char *text;
        std::size_t n;
        const char *want;
    };
    // A final newline ends the last line and does not start another, so two lines of "a\nb\nc\n"
    // are "b\nc". Blank lines do count: two lines of "a\n\nb\n" are the blank one and "b". Asking
    // for more lines than there are returns them all.
    static const Case cases[] = {
        {"a\nb\nc\n", 2, "b\nc"}, {"a\r\nb\r\nc", 2, "b\nc"}, {"a\nb", 5, "a\nb"}, {"", 3, ""},
        {"a\n\nb\n", 2, "\nb"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(last_lines(c.text, c.n), c.want) << c.text;
    std::string big;
    for (int i = 0; i < 200; ++i)
        big += "line " + std::to_string(i) + "\n";
    const std::string tail = last_lines(big, 80);
    EXPECT_EQ(tail.substr(0, 9), "line 120\n");
    EXPECT_EQ(tail.substr(tail.size() - 8), "line 199");
}

} // namespace
