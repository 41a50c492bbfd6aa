// The folder walk on small generated trees: companions, folders, exclusions, progress, and the
// trees real disks produce (links and loops, unreadable folders, names that are not UTF-8,
// files that vanish while the walk runs).
#include "core/source_health/io_class.hpp"
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/unprivileged.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/sidecar_owner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace walk_test {

namespace fs = std::filesystem;
using source_scan::ScannedFile;

/// Writes `bytes` at `dir/rel` (folders made), with the modification time `mtime` when given.
void put(const fs::path& dir, const std::string& rel, const std::string& bytes = "x",
         std::optional<long> mtime = std::nullopt) {
    // Makes the parent folders as needed, so `rel` may name a nested file in a tree that does not
    // exist yet; folders already there are left as they are.
    const fs::path p = dir / rel;
    fs::create_directories(p.parent_path());
    testing_support::write_file(p, bytes);
    if (mtime) {
        // The two fields are access time and modification time, in whole seconds. Without `mtime`
        // the file keeps the time of its writing, so a test that compares a companion's time must
        // pass one.
        struct ::utimbuf t{*mtime, *mtime};
        ::utime(p.c_str(), &t);
    }
}

/// Found files by path relative to the root.
std::map<std::string, ScannedFile> by_rel(const fs::path& root,
                                          const source_scan::WalkOutcome& out) {
    // The relative path is worked out from the text alone, so a root that is a link is not
    // resolved. The map also sorts by path, and two finds with the same path would merge into one
    // entry.
    std::map<std::string, ScannedFile> m;
    for (const auto& f : out.files) m[fs::path(f.path).lexically_relative(root).string()] = f;
    return m;
}

} // namespace walk_test

using namespace walk_test;

TEST(FolderWalk, PhotosCompanionsAndFolders) {
    testing_support::TempDir dir;
    const fs::path root = dir.path();
    put(root, "IMG_1.CR2");
    put(root, "IMG_1.xmp", "abc", 100);
    put(root, "IMG_2.CR2");
    // IMG_2.CR2 is a RAW and looks for "IMG_2.xmp", which is not there, so this full-name file
    // must not be attached to it.
    put(root, "IMG_2.CR2.xmp");
    put(root, "x.XMP");
    put(root, "notes.txt");
    put(root, "d.NEF");
    put(root, "d.NEF.dop", "12345", 200);
    put(root, "e.NEF");
    // A .dop companion is accepted in both forms: "d.NEF.dop" with the photo's full name above,
    // and "e.dop" with the stem here.
    put(root, "e.dop", "1", 300);
    put(root, "2024/Birds/b.jpg");
    put(root, "2024b/c.jpg");

    const auto out = source_scan::walk_source_checked(root, {});
    EXPECT_TRUE(out.unreadable.empty());
    const auto files = by_rel(root, out);
    // Twelve files are written but six are photos: two CR2, two NEF and two JPEG. The companions,
    // the text file and the lone x.XMP do not count.
    ASSERT_EQ(files.size(), 6u);
    // The pair is time, then size: "abc" written with time 100 must come back as {100, 3}.
    EXPECT_EQ(files.at("IMG_1.CR2").sidecar, (source_scan::CompanionStat{100, 3}));
    EXPECT_FALSE(files.at("IMG_2.CR2").sidecar);
    EXPECT_EQ(files.at("d.NEF").dop, (source_scan::CompanionStat{200, 5}));
    EXPECT_EQ(files.at("e.NEF").dop, (source_scan::CompanionStat{300, 1}));
    EXPECT_EQ(files.at("IMG_1.CR2").rel_dir, "");
    EXPECT_EQ(files.at("2024/Birds/b.jpg").rel_dir, "2024/Birds");
    EXPECT_EQ(files.at("2024/Birds/b.jpg").path, (root / "2024/Birds/b.jpg").string());
    EXPECT_EQ(files.at("2024/Birds/b.jpg").stat.size, 1u);
    // The walk is expected to leave the inode number at zero, so this field can't be used to tell
    // walked files apart.
    EXPECT_EQ(files.at("2024/Birds/b.jpg").stat.ino, 0u);

    struct Case {
        std::vector<std::string> excluded;
        bool birds;
        bool b2024b;
    };
    // An exclusion covers a folder and all below it, but by whole path parts: "2024" takes
    // "2024/Birds" and leaves "2024b". Slashes at the ends don't matter, and an empty text
    // excludes nothing. Each case needs at least one text, since the failure message reads
    // `excluded[0]`.
    static const Case cases[] = {
        {{"2024"}, false, true},
        {{"/2024/"}, false, true},
        {{"2024/Birds"}, false, true},
        {{""}, true, true},
        {{"2024b"}, true, false},
    };
    for (const auto& c : cases) {
        const auto pruned = by_rel(root, source_scan::walk_source_checked(root, c.excluded));
        EXPECT_EQ(pruned.contains("2024/Birds/b.jpg"), c.birds) << c.excluded[0];
        EXPECT_EQ(pruned.contains("2024b/c.jpg"), c.b2024b) << c.excluded[0];
    }
}

/// Installs a library look-up for one test and removes it when the test ends.
struct HeldStems {
    // Takes photo paths mapped to whether that photo reads "<stem>.xmp". The map is moved into the
    // installed function, which therefore doesn't depend on this object's members or on the
    // caller's map.
    explicit HeldStems(std::map<std::string, bool> owns) {
        xmp::set_held_stem_lookup([owns = std::move(owns)](const std::vector<std::string>& paths) {
            std::vector<xmp::HeldStemPhoto> held;
            for (const auto& path : paths) {
                // A path not in the map is left out of the answer, which differs from an answer of
                // false: the first means the library doesn't hold the photo, the second that it
                // holds it without owning the stem file.
                if (auto it = owns.find(path); it != owns.end()) held.push_back({path, it->second});
            }
            return held;
        });
    }
    // The look-up is shared by the whole process, so it must be gone before the next test. It is
    // cleared, not set back to an earlier one, so two of these must not be nested.
    ~HeldStems() { xmp::set_held_stem_lookup({}); }
    // Copying is off because the destructor of a copy would remove the look-up while the first
    // object still counts on it.
    HeldStems(const HeldStems&) = delete;
    HeldStems& operator=(const HeldStems&) = delete;
};

// "<stem>.xmp" belongs to one photo of its stem: a RAW, else the photo the library held before
// the others came, else a photo alone; every other photo, and one that has its own
// "<name>.xmp", reads "<name>.xmp". The walk reads the file `xmp::sidecar_path` names, and
// where no owner can be told no photo reads "<stem>.xmp".
TEST(FolderWalk, EachPhotoOfOneStemHasItsOwnSidecar) {
    struct Photo {
        const char* name;
        const char* sidecar; ///< what it reads and writes
        std::optional<source_scan::CompanionStat> read;
    };
    struct Case {
        const char* what;
        // Time follows from size, so a file of size 4 is read back as {400, 4}. Files within one
        // case have different sizes, which shows which of them the walk read.
        std::vector<std::pair<const char*, int>> xmps; ///< name, size (time 100 * size)
        std::vector<std::pair<const char*, bool>> held; ///< stored photo, reads "<stem>.xmp"
        std::vector<Photo> photos;
    };
    using Stat = source_scan::CompanionStat;
    // For example, B.tif is held as owner of B.xmp, so it keeps {900, 9} although a RAW is now
    // beside it, and B.CR2 is sent to B.CR2.xmp, which doesn't exist and reads as nothing. Where
    // no held photo claims the stem file (C), or two do (D), it goes to neither.
    const Case cases[] = {
        {"RAW + TIFF, each with its file", {{"Q.xmp", 1}, {"Q.tif.xmp", 2}}, {},
         {{"Q.CR2", "Q.xmp", Stat{100, 1}}, {"Q.tif", "Q.tif.xmp", Stat{200, 2}}}},
        {"RAW + TIFF beside the RAW's file", {{"R.xmp", 3}}, {},
         {{"R.NEF", "R.xmp", Stat{300, 3}}, {"R.tif", "R.tif.xmp", std::nullopt}}},
        {"a photo alone", {{"S.xmp", 4}}, {}, {{"S.tif", "S.xmp", Stat{400, 4}}}},
        {"a photo alone keeps its own file", {{"T.xmp", 1}, {"T.tif.xmp", 2}}, {},
         {{"T.tif", "T.tif.xmp", Stat{200, 2}}}},
        {"a JPEG alone with its own file", {{"U.jpg.xmp", 3}}, {},
         {{"U.jpg", "U.jpg.xmp", Stat{300, 3}}}},
        {"TIFF + PNG first seen together", {{"P.xmp", 5}}, {},
         {{"P.tif", "P.tif.xmp", std::nullopt}, {"P.png", "P.png.xmp", std::nullopt}}},
        {"TIFF + PNG + JPEG beside a stem file none wrote", {{"W.xmp", 6}}, {},
         {{"W.tif", "W.tif.xmp", std::nullopt},
          {"W.png", "W.png.xmp", std::nullopt},
          {"W.jpg", "W.jpg.xmp", std::nullopt}}},
        {"a mixed-case RAW", {{"V.xmp", 7}}, {},
         {{"V.Cr2", "V.xmp", Stat{700, 7}}, {"V.tif", "V.tif.xmp", std::nullopt}}},
        {"P.tif alone wrote P.xmp, then P.png is added", {{"A.xmp", 8}}, {{"A.tif", true}},
         {{"A.tif", "A.xmp", Stat{800, 8}}, {"A.png", "A.png.xmp", std::nullopt}}},
        {"a RAW copied in after a TIFF wrote the stem file", {{"B.xmp", 9}}, {{"B.tif", true}},
         {{"B.tif", "B.xmp", Stat{900, 9}}, {"B.CR2", "B.CR2.xmp", std::nullopt}}},
        {"TIFF + PNG stored together, neither the owner", {{"C.xmp", 1}, {"C.png.xmp", 2}},
         {{"C.tif", false}, {"C.png", false}},
         {{"C.tif", "C.tif.xmp", std::nullopt}, {"C.png", "C.png.xmp", Stat{200, 2}}}},
        {"TIFF + PNG stored before owners were recorded", {{"D.xmp", 3}},
         {{"D.tif", true}, {"D.png", true}},
         {{"D.tif", "D.tif.xmp", std::nullopt}, {"D.png", "D.png.xmp", std::nullopt}}},
    };
    testing_support::TempDir dir;
    std::map<std::string, bool> owns;
    int n = 0;
    std::vector<fs::path> roots;
    for (const Case& c : cases) {
        // Each case gets a numbered folder of its own, so its photos form one group and one walk
        // over the parent can serve all the cases.
        const fs::path root = dir.path() / std::to_string(n++);
        roots.push_back(root);
        for (const Photo& photo : c.photos) put(root, photo.name);
        for (const auto& [name, size] : c.xmps) put(root, name, std::string(size, 'x'), 100 * size);
        // Keys are full paths, because the look-up compares them as plain text with the paths it
        // is asked about.
        for (const auto& [name, owner] : c.held) owns[(root / name).string()] = owner;
    }
    // Must be in place before the walk and stay until the end of the test, since
    // `xmp::sidecar_path` is checked further down under the same ownership.
    const HeldStems held(owns);
    const auto files = by_rel(dir.path(), source_scan::walk_source_checked(dir.path(), {}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const Photo& photo : cases[i].photos) {
            SCOPED_TRACE(std::string(cases[i].what) + ": " + photo.name);
            const std::string rel = std::to_string(i) + "/" + photo.name;
            // These two checks tie reading to writing: the first looks at what the walk read, the
            // second at the path named for the photo. If they parted, a photo's edits could be
            // written to one file and looked for in another.
            EXPECT_EQ(files.at(rel).sidecar, photo.read);
            EXPECT_EQ(xmp::sidecar_path(roots[i] / photo.name), roots[i] / photo.sidecar);
        }
    }
}

// A companion without a photo is neither a find nor a problem, so it must not show up in either
// list, at the root or in a subfolder.
TEST(FolderWalk, CompanionsAloneGiveNothing) {
    testing_support::TempDir dir;
    put(dir.path(), "a.xmp");
    put(dir.path(), "sub/b.dop");
    const auto out = source_scan::walk_source_checked(dir.path(), {});
    EXPECT_TRUE(out.files.empty());
    EXPECT_TRUE(out.unreadable.empty());
}

TEST(FolderWalk, ProgressEveryFiveHundredEntries) {
    testing_support::TempDir small;
    for (int i = 0; i < 498; ++i) put(small.path(), "f" + std::to_string(i) + ".jpg");
    int calls = 0;
    source_scan::walk_source_checked(small.path(), {}, [&](std::uint64_t, std::uint64_t) { ++calls; });
    EXPECT_EQ(calls, 0); // root + 498 files = 499 entries

    testing_support::TempDir big;
    for (int i = 0; i < 1000; ++i) put(big.path(), "f" + std::to_string(i) + ".jpg");
    std::vector<std::uint64_t> seen;
    std::uint64_t last_photos = 0;
    // The first number counts all entries met, the root and folders included, and the second the
    // photos among them, so photos can't exceed entries and must not go down between calls.
    source_scan::walk_source_checked(big.path(), {}, [&](std::uint64_t entries, std::uint64_t photos) {
        seen.push_back(entries);
        EXPECT_LE(photos, entries);
        EXPECT_GE(photos, last_photos);
        last_photos = photos;
    });
    // The root and 1000 files make 1001 entries: calls come at 500 and 1000, and there is no
    // closing call for the last one. A caller can't take the last progress number as the total.
    EXPECT_EQ(seen, (std::vector<std::uint64_t>{500, 1000}));
}

TEST(FolderWalk, MissingRootIsANotFoundRootError) {
    testing_support::TempDir dir;
    const auto out = source_scan::walk_source_checked(dir / "gone", {});
    // The file list is empty for a missing root just as for an empty folder, so the root error is
    // what tells the two apart. A caller that skipped it could take every known photo for deleted.
    const auto* err = out.root_error();
    ASSERT_NE(err, nullptr);
    ASSERT_TRUE(err->kind);
    EXPECT_EQ(source_health::io_class_of(*err->kind), source_health::IoClass::not_found);
    EXPECT_TRUE(out.files.empty());
}

TEST(FolderWalk, ExclusionTexts) {
    struct Norm {
        const char* text;
        std::optional<std::string> stored;
    };
    // Backslashes become slashes, and "." parts and doubled or trailing slashes go: "./2024//x"
    // becomes "2024/x". A text with nothing left, or with a ".." part, gives no value.
    static const Norm norms[] = {
        {"2024\\Birds/", "2024/Birds"}, {"./2024//x", "2024/x"}, {"", std::nullopt},
        {"/", std::nullopt},            {".", std::nullopt},     {"a/../b", std::nullopt},
    };
    for (const auto& n : norms) EXPECT_EQ(source_scan::normalize_excluded_dir(n.text), n.stored) << n.text;

    struct Excl {
        const char* rel;
        std::vector<std::string> excluded;
        bool yes;
    };
    // The folder matches when its leading parts equal an excluded text, letter case included:
    // "2024/Birds" falls under "2024", while "2024b" and "Birds" against "birds" do not. Outer
    // slashes are ignored on both sides.
    static const Excl excls[] = {
        {"2024", {"2024"}, true},          {"2024/Birds", {"2024"}, true},
        {"2024b", {"2024"}, false},        {"2024/Birds", {"/2024/"}, true},
        {"2024", {""}, false},             {"2024", {}, false},
        {"Birds", {"birds"}, false},       {"/2024/Birds/", {"2024/Birds"}, true},
    };
    for (const auto& e : excls) EXPECT_EQ(source_scan::is_excluded_dir(e.rel, e.excluded), e.yes) << e.rel;

    EXPECT_EQ(source_scan::rel_dir_of("/r", "/r/a.jpg"), "");
    EXPECT_EQ(source_scan::rel_dir_of("/r/", "/r/2024/Birds/a.jpg"), "2024/Birds");
    // A path outside the root gives the same empty text as a file directly in the root, so an
    // empty result doesn't prove that the file lies there.
    EXPECT_EQ(source_scan::rel_dir_of("/r", "/other/a.jpg"), "");
}

TEST(FolderWalkRealTrees, LinksAndLoopsAreNotFollowed) {
    testing_support::TempDir dir;
    const fs::path root = dir / "src";
    put(root, "a.jpg");
    put(root, "sub/b.jpg");
    put(dir.path(), "outside/photo.jpg");
    // A link's relative target counts from the folder that holds the link, so "sub/loop" leads
    // back to the root, as "self" does. Following either one would never end.
    fs::create_directory_symlink("..", root / "sub/loop");
    fs::create_directory_symlink(".", root / "self");
    fs::create_symlink(dir / "outside/photo.jpg", root / "out.jpg");

    const auto out = source_scan::walk_source_checked(root, {});
    const auto files = by_rel(root, out);
    // Counted on the raw list, since the map would hide a file reported twice under one path.
    EXPECT_EQ(out.files.size(), 2u);
    EXPECT_TRUE(files.contains("a.jpg"));
    EXPECT_TRUE(files.contains("sub/b.jpg"));
    // Links that are passed by are not reported as unreadable.
    EXPECT_TRUE(out.unreadable.empty());
}

TEST(FolderWalkRealTrees, RootThatIsALinkIsFollowedButNotTheLinksBelowIt) {
    testing_support::TempDir dir;
    put(dir / "disk", "a.jpg");
    put(dir / "disk", "sub/b.jpg");
    put(dir.path(), "elsewhere/c.jpg");
    fs::create_directory_symlink(dir / "disk", dir / "Photos");
    // This link sits inside the real folder behind the root link. Only the root itself may be
    // followed, so elsewhere/c.jpg must not be found through it.
    fs::create_directory_symlink(dir / "elsewhere", dir / "disk/sub/more");

    const fs::path root = dir / "Photos";
    const auto out = source_scan::walk_source_checked(root, {});
    std::vector<std::string> paths;
    for (const auto& f : out.files) paths.push_back(f.path);
    // Sorted so that the check doesn't depend on the order in which the walk lists a folder.
    std::sort(paths.begin(), paths.end());
    // Paths keep the root as given.
    EXPECT_EQ(paths, (std::vector<std::string>{(root / "a.jpg").string(),
                                               (root / "sub/b.jpg").string()}));
    EXPECT_TRUE(out.unreadable.empty());
}

TEST(FolderWalkRealTrees, UnreadableFolderHoldsItsPhotos) {
    testing_support::TempDir dir;
    const fs::path root = dir / "src";
    put(root, "open/a.jpg");
    put(root, "locked/b.jpg");
    fs::permissions(root / "locked", fs::perms::none);

    // Root ignores folder permissions: the walk runs as an ordinary user.
    const std::string summary = testing_support::run_unprivileged(std::function<std::string()>([&] {
        const auto out = source_scan::walk_source_checked(root, {});
        // Three stored photos for three outcomes: one is found, one lies in the folder that can't
        // be opened, and one is truly absent from a folder that was read.
        std::vector<source_scan::KnownFile> known{
            {"fp:a", (root / "open/a.jpg").string()},
            {"fp:b", (root / "locked/b.jpg").string()},
            {"fp:gone", (root / "open/gone.jpg").string()},
        };
        // Planning sees only the found files, so at first both fp:b and fp:gone look absent. The
        // next call needs this finished plan: it takes back the retirement of photos under
        // unreadable paths, here fp:b, and returns how many it held.
        auto plan = source_scan::plan_scan(known, out.files);
        const auto held = source_scan::hold_unreadable_retires(plan, known, out.unreadable);
        std::string s = std::to_string(out.unreadable.size()) + "|" + std::to_string(held);
        for (const auto& u : out.unreadable) {
            s += "|" + fs::path(u.path).lexically_relative(root).string();
            s += u.kind && source_health::io_class_of(*u.kind) ==
                               source_health::IoClass::permission_denied
                     ? "|denied"
                     : "|other";
        }
        for (const auto& id : plan.retire) s += "|retire " + id;
        return s;
    }));
    // Permissions come back before the temporary folder is removed, because an ordinary user could
    // not empty a folder it may not open.
    fs::permissions(root / "locked", fs::perms::owner_all);
    // Reads as one unreadable path, one held photo, the path "locked" with its error class, and
    // then the retirements. A missing photo is retired only where its folder could be read.
    EXPECT_EQ(summary, "1|1|locked|denied|retire fp:gone");
}

TEST(FolderWalkRealTrees, NamesThatAreNotUtf8AreUnreadable) {
    testing_support::TempDir dir;
    const fs::path root = dir.path();
    // The byte E9 announces a longer UTF-8 character, but the bytes after it don't continue one,
    // so the name is not valid text.
    put(root, std::string("caf\xE9.jpg"));
    put(root, std::string("dir\xE9") + "/inside.jpg");
    put(root, std::string("junk\xE9.txt"));

    const auto out = source_scan::walk_source_checked(root, {});
    EXPECT_TRUE(out.files.empty());
    // The photo and the folder are reported, the folder once and not its inner photo as well. The
    // .txt is left out: its name is just as broken, but it would not be a photo anyway.
    ASSERT_EQ(out.unreadable.size(), 2u);
    for (const auto& u : out.unreadable) {
        EXPECT_EQ(u.error, source_scan::invalid_name_error);
        // No system error lies behind a bad name, so `kind` stays empty and the error text is what
        // identifies the case.
        EXPECT_FALSE(u.kind);
        EXPECT_FALSE(u.is_root);
    }
}

TEST(FolderWalkRealTrees, FileRemovedBetweenListingAndStat) {
    testing_support::TempDir dir;
    put(dir.path(), "a.jpg");
    put(dir.path(), "b.jpg");
    const std::string victim = (dir / "b.jpg").string();
    // The hook runs between listing and stat, so the file is already listed when it vanishes. That
    // makes a rare race happen on every run.
    source_scan::testing::set_before_stat_hook([&](const std::string& path) {
        if (path == victim) fs::remove(path);
    });
    const auto out = source_scan::walk_source_checked(dir.path(), {});
    // The hook refers to locals of this test and would stay set for later walks, so it is cleared
    // as soon as the walk is done.
    source_scan::testing::set_before_stat_hook({});

    ASSERT_EQ(out.files.size(), 1u);
    EXPECT_EQ(out.files[0].path, (dir / "a.jpg").string());
    // The vanished file is reported under its own path with a not-found kind, not dropped in
    // silence, and the rest of the walk goes on.
    ASSERT_EQ(out.unreadable.size(), 1u);
    EXPECT_EQ(out.unreadable[0].path, victim);
    ASSERT_TRUE(out.unreadable[0].kind);
    EXPECT_EQ(source_health::io_class_of(*out.unreadable[0].kind), source_health::IoClass::not_found);
}

namespace walk_test {

/// What `op` returned in a forked child that has its own mount namespace; "no-namespace" when
/// the child may not make one (not root, or a container that forbids it).
std::string in_private_mounts(const std::function<std::string()>& op) {
    // The work runs in a child because `unshare` changes the process that calls it; the test
    // process keeps its own mounts. The pipe carries the result text back.
    int fds[2];
    if (::pipe(fds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::string msg = "no-namespace";
        // A new namespace may still share mount events with the old one. Making the whole tree
        // private first keeps the mounts of `op` from showing up outside. If either call fails,
        // the message stays "no-namespace".
        if (::unshare(CLONE_NEWNS) == 0 &&
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            msg = op();
        // The child then leaves by `_exit` and never returns into the test, so neither the rest of
        // the test nor the clean-up of its temporary folder runs a second time.
        [[maybe_unused]] auto n = ::write(fds[1], msg.data(), msg.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // Reading ends when no write end is left open, which is why the parent closed its own first.
    // Reading comes before waiting: a child with more text than the pipe holds would otherwise
    // block while the parent waits for it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

} // namespace walk_test

TEST(FolderWalkRealTrees, BindMountOfAnAncestorIsALoop) {
    testing_support::TempDir dir;
    const fs::path root = dir / "src";
    put(root, "a.jpg");
    // The mount point must exist before the mount. It lies below the folder to be mounted on it,
    // so the tree then contains itself.
    fs::create_directories(root / "sub/again");
    const std::string summary = in_private_mounts([&] {
        // A refused mount gives the same word as a refused namespace, so the test is skipped in
        // both cases and doesn't fail.
        if (::mount(root.c_str(), (root / "sub/again").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return std::string("no-namespace");
        // A bind mount looks like a plain folder, not a link, so passing by links is not enough to
        // stop here.
        const auto out = source_scan::walk_source_checked(root, {});
        std::string s = std::to_string(out.files.size());
        for (const auto& u : out.unreadable)
            s += "|" + fs::path(u.path).lexically_relative(root).string() + (u.kind ? "|kind" : "|loop");
        ::umount((root / "sub/again").c_str());
        return s;
    });
    if (summary == "no-namespace") GTEST_SKIP() << "no private mount namespace for a bind mount";
    // a.jpg is found once, and the repeated folder is the single unreadable entry. It has no
    // `kind`, as no system call failed.
    EXPECT_EQ(summary, "1|sub/again|loop");
}

// A photo deleted in a file manager lies in a trash folder of its disk: the walk never enters
// one, at any level; folders that only look like one are the user's.
TEST(FolderWalk, NeverEntersTrashFolders) {
    testing_support::TempDir dir;
    const fs::path root = dir.path();
    struct Case {
        const char* rel;
        bool walked;
    };
    // ".Trash" and ".Trashes" must match exactly, and ".Trash-" needs digits and nothing else
    // after it: "-1000" matches, "-", "-10a" and "-1000.old" don't. The "$RECYCLE.BIN", "#recycle"
    // and "@Recycle" names match in any letter case, but only as the whole folder name.
    static const Case cases[] = {
        {"kept.jpg", true},
        {".Trash-1000/files/a.jpg", false},
        {".Trash-1000/info/b.jpg", false},
        {".Trash/1000/files/c.jpg", false},
        {"2024/Birds/.Trash-0/d.jpg", false},
        {".Trash-/e.jpg", true},
        {".Trash-10a/f.jpg", true},
        {".trash/g.jpg", true},
        {"Trash/h.jpg", true},
        {".Trash-1000.old/i.jpg", true},
        {"2024/.Trashy/j.jpg", true},
        {"$RECYCLE.BIN/S-1-5-21/$RK3J2.jpg", false},
        {"Old/$Recycle.Bin/k.jpg", false},
        {"#recycle/l.jpg", false},
        {"share/#Recycle/m.jpg", false},
        {"@Recycle/n.jpg", false},
        {"nas/@RECYCLE/o.jpg", false},
        {".Trashes/501/p.jpg", false},
        {".trashes/q.jpg", true},
        {"RECYCLE.BIN/r.jpg", true},
        {"$RECYCLE.BIN.old/s.jpg", true},
        {"recycle/t.jpg", true},
        {"@Recycled/u.jpg", true},
    };
    for (const Case& c : cases) put(root, c.rel);
    const auto out = source_scan::walk_source_checked(root, {});
    const auto files = by_rel(root, out);
    for (const Case& c : cases) EXPECT_EQ(files.contains(c.rel), c.walked) << c.rel;
    EXPECT_TRUE(out.unreadable.empty());
    std::vector<std::string> passed;
    for (const auto& p : out.passed_over) passed.push_back(fs::path(p).lexically_relative(root));
    std::sort(passed.begin(), passed.end());
    // Each trash folder is listed once, at its top: .Trash-1000 has two subfolders with files but
    // gives one entry. The order is by byte value, so "#" and "$" come before "." and digits.
    EXPECT_EQ(passed, (std::vector<std::string>{"#recycle", "$RECYCLE.BIN", ".Trash", ".Trash-1000",
                                                ".Trashes", "2024/Birds/.Trash-0",
                                                "@Recycle", "Old/$Recycle.Bin", "nas/@RECYCLE",
                                                "share/#Recycle"}));

    struct Rel {
        const char* rel_dir;
        bool trash;
    };
    // The same rule on a path text, with no disk access needed to state the cases: one matching
    // part at any depth is enough, so "a/.Trash/1000" counts and "a/.Trash-1x/b" does not.
    static const Rel rels[] = {
        {"", false},           {".Trash-1000/files", true}, {"a/.Trash/1000", true},
        {".Trash-", false},    {"Trash", false},            {"x.Trash-1", false},
        {".Trash-12", true},   {"a/.Trash-1x/b", false},
        {"$recycle.bin/S-1-5", true}, {"a/#RECYCLE", true}, {"@Recycle/x", true},
        {"b/.Trashes/501", true},     {".TRASHES", false},  {"a/@Recycle.old", false},
    };
    for (const Rel& r : rels) EXPECT_EQ(source_scan::in_trash_folder(r.rel_dir), r.trash) << r.rel_dir;
}

// The program's own folders (its thumbnails, backups, models, logs) may lie inside a source:
// they are passed over wherever they lie, known by their identity; a folder of the same name
// elsewhere is the user's, and so is the rest of the data folder.
TEST(FolderWalk, NeverEntersTheFoldersItIsToldOf) {
    testing_support::TempDir dir;
    const fs::path root = dir / "Pictures";
    for (const char* rel : {"2024/a.jpg", "Wrenlo/thumbnails/b.jpg", "Wrenlo/thumbnails/x/c.jpg",
                            "Wrenlo/backups/d.jpg", "Wrenlo/Mobile/2026-01/e.jpg",
                            "Wrenlo/mine/f.jpg", "Trips/thumbnails/g.jpg", "logs/h.jpg"})
        put(root, rel);
    // Has the name of the "logs" folder inside the source but lies outside it. Only this one is on
    // the list below, so logs/h.jpg must still be found.
    put(dir.path(), "state/logs/i.jpg");
    fs::create_directory_symlink(root / "Wrenlo/thumbnails", root / "2024/link");
    // The list may hold paths that go through links, lie outside the source or don't exist; the
    // last two change nothing and raise no error. The second entry goes through the link to
    // thumbnails, up two levels to Pictures, and down to backups.
    const std::vector<fs::path> never = {
        root / "Wrenlo/thumbnails",
        // The same folder through a link: still that folder.
        dir / "Pictures/2024/link/../../Wrenlo/backups",
        dir / "state/logs",
        dir / "missing",
    };
    const auto out = source_scan::walk_source_checked(root, {}, never);
    std::vector<std::string> found;
    // The map hands out its keys in sorted order, so the list can be compared without a sort.
    for (const auto& [rel, file] : by_rel(root, out)) found.push_back(rel);
    EXPECT_EQ(found, (std::vector<std::string>{"2024/a.jpg", "Trips/thumbnails/g.jpg",
                                               "Wrenlo/Mobile/2026-01/e.jpg", "Wrenlo/mine/f.jpg",
                                               "logs/h.jpg"}));
    EXPECT_TRUE(out.unreadable.empty());
    std::vector<std::string> passed;
    for (const auto& p : out.passed_over) passed.push_back(fs::path(p).lexically_relative(root));
    std::sort(passed.begin(), passed.end());
    // Only folders the walk actually met are listed, so state/logs and the missing one don't
    // appear, and thumbnails stands for its subfolder x as well.
    EXPECT_EQ(passed, (std::vector<std::string>{"Wrenlo/backups", "Wrenlo/thumbnails"}));
}
