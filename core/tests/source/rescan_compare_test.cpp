// Rescans of generated trees through the whole in-memory pipeline (walk, identities, RAW+JPEG
// pairs, plan, held retirements) against the stored photos a first scan leaves: what each kind
// of change on disk turns into. The expected outcomes were taken from the implementation that
// built a lookup per step and must not move.
#include "core/source_scan/plan.hpp"
#include "core/source_scan/walk.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/unprivileged.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <utime.h>

namespace rescan_compare_test {

namespace fs = std::filesystem;
using source_scan::KnownFile;

/// Writes `bytes` at `root/rel` (folders made) with the modification time `mtime`.
void put(const fs::path& root, const std::string& rel, const std::string& bytes, long mtime) {
    // The folders are made first, so a case can name a path in a folder that is not there yet,
    // such as `new/n1.jpg`.
    const fs::path p = root / rel;
    fs::create_directories(p.parent_path());
    testing_support::write_file(p, bytes);
    // Writing sets the file's time to now, so the time is set after the write. The struct takes
    // the access time, then the modification time, both in whole seconds.
    struct ::utimbuf t {
        mtime, mtime
    };
    ::utime(p.c_str(), &t);
}

/// The base tree: sizes differ per file so that (identity, size, time) tell files apart.
void base_tree(const fs::path& root) {
    put(root, "a.jpg", "aa", 1000);
    put(root, "b.jpg", "bbb", 2000);
    put(root, "sub/c.jpg", "cccc", 3000);
    put(root, "sub/d.jpg", "ddddd", 4000);
    // The two files share a stem and count as one photo. With `side/e.xmp` as a companion, the ten
    // files here make eight photos, the number the cases below start from.
    put(root, "pair/IMG_1.CR2", "rrrrrr", 5000);
    put(root, "pair/IMG_1.JPG", "jjjjjjj", 5000);
    put(root, "side/e.jpg", "eeeeeeee", 6000);
    put(root, "side/e.xmp", "x", 6000);
    // Alone in its folder, so that closing `locked` puts exactly one stored photo out of reach.
    put(root, "locked/f.jpg", "fffffffff", 7000);
    put(root, "solo/IMG_3.NEF", "nnnnnnnnnn", 8000);
}

/// The pipeline as a scan runs it, over one index of the stored photos.
struct Scanned {
    source_scan::WalkOutcome walk;
    std::vector<source_scan::ScannedFile> kept;
    source_scan::PairCompanions partners;
    source_scan::ScanPlan plan;
    // Retirements held back because the photo's folder could not be read; they no longer stand in
    // `plan.retire`.
    std::size_t held = 0;
};

// With an empty `known` this is a first scan, otherwise a rescan. The steps feed each other, so
// their order matters: the files get identities, pairs collapse, and the plan is made from what is
// left.
Scanned scan(const fs::path& root, const std::vector<KnownFile>& known) {
    Scanned out;
    const source_scan::KnownIndex index(known);
    out.walk = source_scan::walk_source_checked(root, {});
    // Fills the identities into the walk's own list, which the next step takes, so the files that
    // reach the plan already carry them.
    source_scan::fill_file_ids(index, out.walk.files);
    auto paired = source_scan::collapse_raw_jpeg_pairs(index, out.walk.files);
    out.kept = std::move(paired.first);
    out.partners = std::move(paired.second);
    out.plan = source_scan::plan_scan(index, out.kept);
    // Works on the finished plan. In the "unreadable folder" case two of the eight photos are not
    // found: `a.jpg` stays retired, while `locked/f.jpg` is held and counted here.
    out.held = source_scan::hold_unreadable_retires(out.plan, known, out.walk.unreadable);
    return out;
}

/// The stored photos a first scan of `root` leaves (ingested rows, companions' signatures).
std::vector<KnownFile> first_scan_rows(const fs::path& root) {
    // Nothing is known yet, so each photo found is planned as an ingest and gives one row.
    const Scanned first = scan(root, {});
    // Points into `first.kept`, which is neither changed nor destroyed while the map is in use.
    std::map<std::string, const source_scan::ScannedFile*> file_of;
    for (const auto& f : first.kept)
        file_of[f.path] = &f;
    std::vector<KnownFile> rows;
    for (const auto& item : first.plan.ingest) {
        const auto& file = *file_of.at(item.path);
        // The companions' state is kept as signature text, "6000:1" for `side/e.xmp` and "absent"
        // where there is none. A later scan tells a changed companion by it.
        rows.push_back({item.lr_id, item.path, item.mtime, item.size, item.ino,
                        source_scan::sidecar_sig_of(file.sidecar),
                        source_scan::sidecar_sig_of(file.dop), false});
        // Without the birth time and mount the rows would hold less than the ingest items did, and
        // a rescan would compare against incomplete photos.
        rows.back().birth_ns = item.birth_ns;
        rows.back().mount_top = item.mount_top;
    }
    return rows;
}

// Uses `lstat`, so a link gives its own number and not its target's. A path that cannot be read
// gives 0.
std::uint64_t inode_of(const std::string& path) {
    struct ::stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

/// The outcome as sorted lines with paths below the root, plus the checks that hold for every
/// case: identities as on disk, plan lists in walk order.
std::string describe(const fs::path& root, const std::vector<KnownFile>& known, const Scanned& s) {
    // The closing slash keeps a sibling such as `src2` from matching `src`. A path outside the
    // root is printed whole.
    const std::string prefix = root.string() + "/";
    auto rel = [&](const std::string& path) {
        return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
    };
    // Maps an identifier to the path stored before the change, which is why a move prints as old
    // path -> new path and a retired photo can be named at all.
    std::map<std::string, std::string> path_of_id;
    for (const auto& k : known)
        path_of_id[k.lr_id] = rel(k.path);
    // Position of each kept file in the walk, the measure for the order check below.
    std::map<std::string, std::size_t> walk_pos;
    for (std::size_t i = 0; i < s.kept.size(); ++i)
        walk_pos[s.kept[i].path] = i;

    std::vector<std::string> lines;
    std::vector<std::string> faults;
    // Reads the disk again when called, so the tree must not change between the scan and this
    // description.
    auto check_ino = [&](const std::string& path, std::uint64_t ino) {
        if (ino != inode_of(path)) faults.push_back("identity of " + rel(path));
    };
    // Positions may not fall from one entry to the next: 0, 3, 5 passes, while 0, 3, 2 adds one
    // fault at the third. A path that is not among the kept files makes `at` throw.
    auto check_order = [&](const auto& list, const char* what) {
        std::size_t last = 0;
        for (std::size_t i = 0; i < list.size(); ++i) {
            const std::size_t pos = walk_pos.at(list[i].path);
            if (i > 0 && pos < last) faults.push_back(std::string(what) + " out of walk order");
            last = pos;
        }
    };
    for (const auto& item : s.plan.ingest) {
        lines.push_back("ingest " + rel(item.path));
        check_ino(item.path, item.ino);
        // Works the identifier out again from the kept file, so a plan that mixed up two files'
        // identifiers shows as a fault.
        if (item.lr_id != source_scan::ingest_of(s.kept[walk_pos.at(item.path)]).lr_id)
            faults.push_back("identifier of " + rel(item.path));
    }
    // `at` throws on an identifier that is not among the stored rows, so a move can only name a
    // known photo. The same holds for the retire, refresh and backfill lines.
    for (const auto& item : s.plan.moves) {
        lines.push_back("move " + path_of_id.at(item.lr_id) + " -> " + rel(item.path));
        check_ino(item.path, item.ino);
    }
    for (const auto& id : s.plan.retire)
        lines.push_back("retire " + path_of_id.at(id));
    for (const auto& item : s.plan.refresh) {
        // Tells a change of the photo itself from one of its companions alone, and prints the
        // signature the row would get.
        lines.push_back("refresh " + rel(item.path) +
                        (item.content_changed ? " content" : " companions") + " as " +
                        path_of_id.at(item.lr_id) + " sidecar " + item.sidecar_sig);
        check_ino(item.path, item.ino);
    }
    // No expected outcome has such a line, since the rows of a first scan already carry their
    // identities.
    for (const auto& b : s.plan.ino_backfill)
        lines.push_back("backfill " + path_of_id.at(b.lr_id));
    for (const auto& [raw, jpeg] : s.partners)
        lines.push_back("pair " + rel(raw) + " + " + rel(jpeg.path));
    for (const auto& u : s.walk.unreadable)
        lines.push_back("unreadable " + rel(u.path));
    // Sorting makes the expected texts independent of plan order, so the order is checked
    // separately, on the plan's lists themselves.
    std::sort(lines.begin(), lines.end());
    check_order(s.plan.ingest, "ingest");
    check_order(s.plan.moves, "moves");
    check_order(s.plan.refresh, "refresh");

    std::string out =
        "unchanged " + std::to_string(s.plan.unchanged) + " held " + std::to_string(s.held);
    for (const auto& line : lines)
        out += "\n" + line;
    // Faults become part of the text, so that one breaks the comparison with the expected outcome
    // and is shown in its message.
    for (const auto& fault : faults)
        out += "\nFAULT " + fault;
    return out;
}

// `change` alters the tree after the first scan; `expected` is the whole text from `describe`, its
// lines in sorted order.
struct RescanCase {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string expected;
};

} // namespace rescan_compare_test

using namespace rescan_compare_test;

// The JPEG of the pair appears in the pair line and not as an ingest, and the `.xmp` file gets no
// line of its own.
TEST(RescanCompare, FirstScanOfTheBaseTree) {
    testing_support::TempDir dir;
    const fs::path root = dir / "src";
    base_tree(root);
    EXPECT_EQ(describe(root, {}, scan(root, {})), "unchanged 0 held 0\n"
                                                  "ingest a.jpg\n"
                                                  "ingest b.jpg\n"
                                                  "ingest locked/f.jpg\n"
                                                  "ingest pair/IMG_1.CR2\n"
                                                  "ingest side/e.jpg\n"
                                                  "ingest solo/IMG_3.NEF\n"
                                                  "ingest sub/c.jpg\n"
                                                  "ingest sub/d.jpg\n"
                                                  "pair pair/IMG_1.CR2 + pair/IMG_1.JPG");
}

// The counts must add up to the eight stored photos: unchanged, held, moved, retired and
// refreshed. New files come on top.
TEST(RescanCompare, EachChangeOnDiskAgainstTheFirstScansRows) {
    // Changes the time alone; bytes, size and identity stay.
    const auto touch = [](const fs::path& p, long mtime) {
        struct ::utimbuf t {
            mtime, mtime
        };
        ::utime(p.c_str(), &t);
    };
    const std::vector<RescanCase> cases = {
        {"unchanged", [](const fs::path&) {}, "unchanged 8 held 0"},
        {"new files",
         [](const fs::path& root) {
             put(root, "new/n1.jpg", "n1n1", 9000);
             put(root, "n2.jpg", "n2", 9100);
         },
         "unchanged 8 held 0\ningest n2.jpg\ningest new/n1.jpg"},
        {"touched photo and companion",
         [&](const fs::path& root) {
             // The size stays 3, so the new time alone makes this a content change.
             touch(root / "b.jpg", 2500);
             // The time stays 6000 and the size grows from 1 to 9, so the signature goes from
             // "6000:1" to "6000:9" and the photo counts as changed in its companions only.
             put(root, "side/e.xmp", "xmp grown", 6000);
         },
         "unchanged 6 held 0\n"
         "refresh b.jpg content as b.jpg sidecar absent\n"
         "refresh side/e.jpg companions as side/e.jpg sidecar 6000:9"},
        {"moved",
         [](const fs::path& root) { fs::rename(root / "a.jpg", root / "sub/a-moved.jpg"); },
         "unchanged 7 held 0\nmove a.jpg -> sub/a-moved.jpg"},
        {"swapped names",
         [](const fs::path& root) {
             // A rename replaces a file already at the target, so the swap goes through a third
             // name.
             fs::rename(root / "a.jpg", root / "tmp.jpg");
             fs::rename(root / "b.jpg", root / "a.jpg");
             fs::rename(root / "tmp.jpg", root / "b.jpg");
         },
         "unchanged 6 held 0\nmove a.jpg -> b.jpg\nmove b.jpg -> a.jpg"},
        {"deleted", [](const fs::path& root) { fs::remove(root / "sub/d.jpg"); },
         "unchanged 7 held 0\nretire sub/d.jpg"},
        {"replaced at its path",
         [](const fs::path& root) {
             // Removed first so that a new file is created instead of the old one being rewritten.
             // The stored photo keeps its identifier and is refreshed.
             fs::remove(root / "sub/c.jpg");
             put(root, "sub/c.jpg", "a new c", 3300);
         },
         "unchanged 7 held 0\nrefresh sub/c.jpg content as sub/c.jpg sidecar absent"},
        {"RAW+JPEG pairs",
         [](const fs::path& root) {
             put(root, "pair/IMG_2.CR2", "r2r2r2r2r2r2", 5100);
             put(root, "pair/IMG_2.jpg", "j2j2j2j2j2j2j2", 5100);
             // A JPEG arriving beside a RAW that is already stored: it is neither ingested nor
             // listed as a pair, and the RAW stays unchanged.
             put(root, "solo/IMG_3.jpg", "late jpeg", 8100);
         },
         "unchanged 8 held 0\ningest pair/IMG_2.CR2\npair pair/IMG_2.CR2 + pair/IMG_2.jpg"},
        {"unreadable folder",
         [](const fs::path& root) {
             // A photo really gone from a readable folder, to show that an unreadable folder
             // elsewhere does not hold back its retirement.
             fs::remove(root / "a.jpg");
             fs::permissions(root / "locked", fs::perms::none);
         },
         "unchanged 6 held 1\nretire a.jpg\nunreadable locked"},
        {"links inside the tree",
         [](const fs::path& root) {
             // A link to a photo, one to a folder and one to nothing: none yields a new photo or
             // an unreadable entry.
             fs::create_symlink(root / "a.jpg", root / "link.jpg");
             fs::create_directory_symlink(root / "sub", root / "linked-sub");
             fs::create_symlink(root / "nowhere.jpg", root / "dangling.jpg");
         },
         "unchanged 8 held 0"},
    };
    for (const RescanCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh tree for each case, so that no change carries over into the next.
        testing_support::TempDir dir;
        const fs::path root = dir / "src";
        base_tree(root);
        // Must be taken before the change, as these rows are what the rescan compares with.
        const std::vector<KnownFile> known = first_scan_rows(root);
        ASSERT_EQ(known.size(), 8u);
        c.change(root);
        // Unprivileged, so that a folder without permissions is unreadable as for a user.
        const std::string got = testing_support::run_unprivileged(
            std::function<std::string()>([&] { return describe(root, known, scan(root, known)); }));
        // Without these permissions an ordinary user could not empty the folder when `dir` is
        // cleaned up. Where they were never taken away, adding them changes nothing.
        fs::permissions(root / "locked", fs::perms::owner_all, fs::perm_options::add);
        EXPECT_EQ(got, c.expected);
    }
}
