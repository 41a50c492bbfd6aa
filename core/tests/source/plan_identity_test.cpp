// A file known again by its number together with its size and time: what the ordinary scan and
// the full rescan make of photos rewritten through a temporary file (each taking the number the
// previous one freed, as ext4 hands them on), a photo moved over its namesake, hard links, moves
// and edits in place. The facts are given directly, so the number reuse is deterministic.
#include "core/source_scan/plan.hpp"
#include "core/tests/source/plan_rows.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace plan_identity_test {

using source_scan::KnownFile;
using source_scan::ScannedFile;

// Builds on plan_rows::scanned, which works out the folder relative to "/r", so paths here must
// lie under it. A number of 0 stands for a file whose number was not read again; the planners then
// go by the stored one.
ScannedFile disk_file(std::string path, std::int64_t mtime, std::uint64_t size, std::uint64_t ino,
                      std::optional<source_scan::CompanionStat> sidecar = std::nullopt) {
    ScannedFile f = plan_rows::scanned(std::move(path), mtime, size, ino);
    f.sidecar = sidecar;
    return f;
}

// The sidecar signature replaces the "absent" set by plan_rows::stored. A signature is the two
// numbers of a CompanionStat joined by a colon: stored "10:5" against a sidecar of {50, 6} on disk
// gives "50:6", which differs and so calls for a refresh.
KnownFile known_photo(std::string id, std::string path, std::int64_t mtime, std::uint64_t size,
                      std::uint64_t ino, std::string sidecar_sig = "absent") {
    KnownFile k = plan_rows::stored(std::move(id), std::move(path), mtime, size, ino);
    k.sidecar_sig = std::move(sidecar_sig);
    return k;
}

/// `file` with a birth time.
template <class File> File born(File file, std::int64_t birth_ns) {
    // A scanned file keeps its birth time inside `stat`, a stored photo directly in itself. The
    // check depends on the template parameter, so for a type without `stat` it is simply false and
    // the first branch is never compiled.
    if constexpr (requires { file.stat; })
        file.stat.birth_ns = birth_ns;
    else
        file.birth_ns = birth_ns;
    // The file came in by value, so the caller's own copy keeps its old birth time and the result
    // can be put straight into a case.
    return file;
}

// The leading space lets the text be appended to a line as it is. With no birth time nothing is
// added, so cases without one keep short expected texts. The optional is tested, not the number,
// so a birth time of 0 would still be written.
std::string birth_text(const std::optional<std::int64_t>& birth_ns) {
    return birth_ns ? " born " + std::to_string(*birth_ns) : "";
}

/// A stored identifier as it is, a new one as "new".
std::string shown_id(const std::string& id) {
    // New identifiers are 67 characters long, "fp:" and 64 more, while the stored ones in these
    // cases are short, such as "fp:a". The length alone tells them apart, so a stored identifier
    // of 67 characters must not be used in a case: it would be shown as "new".
    return id.size() == 67 ? "new" : id;
}

// Writes the plan of an ordinary scan as text, so that one comparison covers the whole outcome and
// an unexpected entry fails the case as surely as a lacking one. The groups come in a fixed order,
// and within each the plan's own order stays, so the cases pin that too. `renamed` is not written.
std::string describe_scan(const source_scan::ScanPlan& plan) {
    std::string out = "unchanged " + std::to_string(plan.unchanged);
    // Each entry starts with a line break instead of ending with one, because the unchanged count
    // always comes first. The expected text therefore has no line break at its end, unlike that of
    // the full rescan.
    for (const auto& r : plan.refresh)
        out += "\nrefresh " + r.lr_id + (r.content_changed ? " content " : " companions ") +
               r.path + " sidecar " + r.sidecar_sig;
    for (const auto& m : plan.moves)
        out += "\nmove " + m.lr_id + " -> " + m.path + birth_text(m.birth_ns);
    // Written only for photos whose stored number or birth time is to be brought up to date. A
    // photo with both already as stored gives no line, which is how the last case shows that there
    // is nothing to write.
    for (const auto& b : plan.ino_backfill)
        out += "\nidentity " + b.lr_id + " ino " + std::to_string(b.ino) + birth_text(b.birth_ns);
    for (const auto& i : plan.ingest)
        out += "\ningest " + shown_id(i.lr_id) + " " + i.path;
    for (const auto& id : plan.retire)
        out += "\nretire " + id;
    return out;
}

// Writes the plan of a full rescan, where files on disk are ingested again under a kept or a new
// identifier. Each line ends with a line break, so an empty plan gives an empty text. Unchanged,
// refreshed, moved and backfilled entries are not written, so this text would not show them.
std::string describe_full(const source_scan::ScanPlan& plan) {
    std::string out;
    // The number is shown here because a full rescan must store the right one. For a file given
    // with number 0 it is the stored number: d.jpg in the first case comes in with 0 and is
    // expected with 4.
    for (const auto& i : plan.ingest)
        out += "ingest " + shown_id(i.lr_id) + " " + i.path + " ino " + std::to_string(i.ino) +
               birth_text(i.birth_ns) + "\n";
    for (const auto& m : plan.renamed)
        out += "renamed " + m.lr_id + " -> " + m.path + birth_text(m.birth_ns) + "\n";
    for (const auto& id : plan.retire)
        out += "retire " + id + "\n";
    return out;
}

// One set of facts put to both planners. `scan` is compared with describe_scan and `full` with
// describe_full, so the same stored photos and files must lead to the same identifiers by either
// way. `kept` is used only in the failure message.
struct IdentityCase {
    const char* name;
    const char* kept; // what the photographer keeps
    std::vector<KnownFile> known;
    // The order matters: entries of a plan follow it, and in the hard link case the link is listed
    // before the photo to show that coming first does not win over the stored path.
    std::vector<ScannedFile> files; // as `fill_file_ids` leaves them
    std::string scan;
    std::string full;
};

} // namespace plan_identity_test

using namespace plan_identity_test;

// A number alone proves nothing, since a freed one is handed on. A file at a new path takes over a
// stored photo only if number, size and time all agree, and the birth times too where both are
// known. A file at a stored path keeps that photo's identifier even when its facts differ, unless
// the photo itself is found elsewhere.
TEST(ScanPlanIdentity, NumberSizeAndTimeTellFilesApart) {
    // In the first case b.jpg now has number 1, which is stored for a. Its time 21 and size 201
    // are not a's 10 and 100, so it is no moved a; its path leads to fp:b and it is read again. In
    // the deleted photo case number, size and time do agree, 5, 100 and 10, but birth time 2000
    // against the stored 1000 makes x a new photo.
    const std::vector<IdentityCase> cases = {
        {"JPEGs rewritten one after another through a temporary file",
         "each photo keeps its identifier and work, read again; the untouched one stays",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 1), known_photo("fp:b", "/r/b.jpg", 20, 200, 2),
          known_photo("fp:c", "/r/c.jpg", 30, 300, 3), known_photo("fp:d", "/r/d.jpg", 40, 400, 4)},
         // a's temporary got 9 and freed 1; b's got 1 and freed 2; c's got 2 and freed 3.
         {disk_file("/r/a.jpg", 11, 101, 9), disk_file("/r/b.jpg", 21, 201, 1),
          disk_file("/r/c.jpg", 31, 301, 2), disk_file("/r/d.jpg", 40, 400, 0)},
         "unchanged 1\n"
         "refresh fp:a content /r/a.jpg sidecar absent\n"
         "refresh fp:b content /r/b.jpg sidecar absent\n"
         "refresh fp:c content /r/c.jpg sidecar absent",
         "ingest fp:a /r/a.jpg ino 9\ningest fp:b /r/b.jpg ino 1\ningest fp:c /r/c.jpg ino 2\n"
         "ingest fp:d /r/d.jpg ino 4\n"},
        {"TIFFs with their own sidecars rewritten one after another",
         "each photo keeps its identifier and work, read again with its new sidecar",
         {known_photo("fp:t1", "/r/t1.tif", 10, 100, 1, "10:5"),
          known_photo("fp:t2", "/r/t2.tif", 20, 200, 2, "20:5"),
          known_photo("fp:t3", "/r/t3.tif", 30, 300, 3, "30:5")},
         {disk_file("/r/t1.tif", 50, 110, 9, source_scan::CompanionStat{50, 6}),
          disk_file("/r/t2.tif", 51, 210, 1, source_scan::CompanionStat{51, 6}),
          disk_file("/r/t3.tif", 52, 310, 2, source_scan::CompanionStat{52, 6})},
         "unchanged 0\n"
         "refresh fp:t1 content /r/t1.tif sidecar 50:6\n"
         "refresh fp:t2 content /r/t2.tif sidecar 51:6\n"
         "refresh fp:t3 content /r/t3.tif sidecar 52:6",
         "ingest fp:t1 /r/t1.tif ino 9\ningest fp:t2 /r/t2.tif ino 1\n"
         "ingest fp:t3 /r/t3.tif ino 2\n"},
        {"a photo moved over its namesake in another subfolder",
         "the moved photo keeps its identifier and work at its new place; the replaced one "
         "is retired",
         {known_photo("fp:a", "/r/a/IMG_00.JPG", 10, 100, 10),
          known_photo("fp:b", "/r/b/IMG_00.JPG", 20, 200, 20)},
         {disk_file("/r/b/IMG_00.JPG", 10, 100, 10)},
         "unchanged 0\nmove fp:a -> /r/b/IMG_00.JPG\nretire fp:b",
         "ingest fp:a /r/b/IMG_00.JPG ino 10\nrenamed fp:a -> /r/b/IMG_00.JPG\nretire fp:b\n"},
        {"a photo moved over its namesake, which had been moved away first",
         "both photos keep their identifiers and work at their new places",
         {known_photo("fp:a", "/r/a/IMG_00.JPG", 10, 100, 10),
          known_photo("fp:b", "/r/b/IMG_00.JPG", 20, 200, 20)},
         {disk_file("/r/b/IMG_00.JPG", 10, 100, 10), disk_file("/r/c/IMG_00.JPG", 20, 200, 20)},
         "unchanged 0\nmove fp:a -> /r/b/IMG_00.JPG\nmove fp:b -> /r/c/IMG_00.JPG",
         "ingest fp:a /r/b/IMG_00.JPG ino 10\ningest fp:b /r/c/IMG_00.JPG ino 20\n"
         "renamed fp:a -> /r/b/IMG_00.JPG\nrenamed fp:b -> /r/c/IMG_00.JPG\n"},
        {"a hard link at a new path, met before the photo",
         "the photo keeps its identifier and work at its path; the link is a new photo",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 7)},
         {disk_file("/r/link/a.jpg", 10, 100, 7), disk_file("/r/a.jpg", 10, 100, 0)},
         "unchanged 1\ningest new /r/link/a.jpg",
         "ingest new /r/link/a.jpg ino 7\ningest fp:a /r/a.jpg ino 7\n"},
        {"a real move",
         "the photo keeps its identifier and work at its new place",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 5)},
         {disk_file("/r/sub/a.jpg", 10, 100, 5)},
         "unchanged 0\nmove fp:a -> /r/sub/a.jpg",
         "ingest fp:a /r/sub/a.jpg ino 5\nrenamed fp:a -> /r/sub/a.jpg\n"},
        {"a move found past another stored photo of the same number",
         "the moved photo keeps its identifier and work; the other stays",
         // z's stored number is stale (a scan of other folders left it), a's is right.
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 7),
          known_photo("fp:z", "/r/old/z.jpg", 50, 500, 7)},
         {disk_file("/r/sub/a.jpg", 10, 100, 7), disk_file("/r/old/z.jpg", 50, 500, 0)},
         "unchanged 1\nmove fp:a -> /r/sub/a.jpg",
         "ingest fp:a /r/sub/a.jpg ino 7\ningest fp:z /r/old/z.jpg ino 7\n"
         "renamed fp:a -> /r/sub/a.jpg\n"},
        {"a photo moved away and another file put at its path",
         "the moved photo keeps its identifier and work; the file at its old path is new",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 5)},
         {disk_file("/r/a.jpg", 30, 300, 6), disk_file("/r/sub/a.jpg", 10, 100, 5)},
         "unchanged 0\nmove fp:a -> /r/sub/a.jpg\ningest new /r/a.jpg",
         "ingest new /r/a.jpg ino 6\ningest fp:a /r/sub/a.jpg ino 5\n"
         "renamed fp:a -> /r/sub/a.jpg\n"},
        {"an edit in place",
         "the photo keeps its identifier and work, read again",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 5)},
         {disk_file("/r/a.jpg", 11, 150, 5)},
         "unchanged 0\nrefresh fp:a content /r/a.jpg sidecar absent",
         "ingest fp:a /r/a.jpg ino 5\n"},
        {"moved and edited at once",
         "nothing: a new photo, the stored one retired",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 5)},
         {disk_file("/r/b.jpg", 11, 150, 5)},
         "unchanged 0\ningest new /r/b.jpg\nretire fp:a",
         "ingest new /r/b.jpg ino 5\nretire fp:a\n"},
        {"a photo deleted, then a new file made with its number, size and time",
         "nothing of the deleted photo goes to the new file: a new photo, the stored one retired",
         {born(known_photo("fp:a", "/r/a.jpg", 10, 100, 5), 1000)},
         {born(disk_file("/r/b.jpg", 10, 100, 5), 2000)},
         "unchanged 0\ningest new /r/b.jpg\nretire fp:a",
         "ingest new /r/b.jpg ino 5 born 2000\nretire fp:a\n"},
        {"a real move, the birth time the same",
         "the photo keeps its identifier and work at its new place",
         {born(known_photo("fp:a", "/r/a.jpg", 10, 100, 5), 1000)},
         {born(disk_file("/r/sub/a.jpg", 10, 100, 5), 1000)},
         "unchanged 0\nmove fp:a -> /r/sub/a.jpg born 1000",
         "ingest fp:a /r/sub/a.jpg ino 5 born 1000\nrenamed fp:a -> /r/sub/a.jpg born 1000\n"},
        {"a move of a photo stored without a birth time",
         "the photo keeps its identifier and work, and its birth time is stored",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 5)},
         {born(disk_file("/r/sub/a.jpg", 10, 100, 5), 1000)},
         "unchanged 0\nmove fp:a -> /r/sub/a.jpg born 1000",
         "ingest fp:a /r/sub/a.jpg ino 5 born 1000\nrenamed fp:a -> /r/sub/a.jpg born 1000\n"},
        {"a photo saved anew while a new file took its old number, size and time",
         "the photo keeps its identifier and work, read again; the new file is a new photo",
         {born(known_photo("fp:a", "/r/a.jpg", 10, 100, 5), 1000)},
         {born(disk_file("/r/a.jpg", 11, 150, 6), 3000),
          born(disk_file("/r/x.jpg", 10, 100, 5), 2000)},
         "unchanged 0\nrefresh fp:a content /r/a.jpg sidecar absent\ningest new /r/x.jpg",
         "ingest fp:a /r/a.jpg ino 6 born 3000\ningest new /r/x.jpg ino 5 born 2000\n"},
        {"a photo saved through a new file with its size and time kept",
         "the photo keeps its identifier and work; its new number and birth time are stored",
         {born(known_photo("fp:a", "/r/a.jpg", 10, 100, 5), 1000)},
         {born(disk_file("/r/a.jpg", 10, 100, 9), 3000)},
         "unchanged 1\nidentity fp:a ino 9 born 3000",
         "ingest fp:a /r/a.jpg ino 9 born 3000\n"},
        {"an unchanged photo first seen with a birth time",
         "the photo stays; its birth time is stored",
         {known_photo("fp:a", "/r/a.jpg", 10, 100, 5)},
         {born(disk_file("/r/a.jpg", 10, 100, 5), 1000)},
         "unchanged 1\nidentity fp:a ino 5 born 1000",
         "ingest fp:a /r/a.jpg ino 5 born 1000\n"},
        {"an unchanged photo, number and birth time as stored",
         "nothing to write",
         {born(known_photo("fp:a", "/r/a.jpg", 10, 100, 5), 1000)},
         {born(disk_file("/r/a.jpg", 10, 100, 5), 1000)},
         "unchanged 1",
         "ingest fp:a /r/a.jpg ino 5 born 1000\n"},
    };
    for (const IdentityCase& c : cases) {
        // All cases fail at the same two lines below, so the trace is what names the case. EXPECT
        // lets the loop go on, so one failing case does not hide the others.
        SCOPED_TRACE(std::string(c.name) + " — kept: " + c.kept);
        EXPECT_EQ(describe_scan(source_scan::plan_scan(c.known, c.files)), c.scan);
        // The full rescan gets the same untouched input as the scan, not the outcome of it: the
        // two plans are independent of each other.
        EXPECT_EQ(describe_full(source_scan::plan_rescan_full(c.known, c.files)), c.full);
    }
}

TEST(ScanPlanIdentity, TheWalkNumberReplacesAStaleOne) {
    // Saved through a new file with its size and time kept, then moved: the scan in between
    // stores the number the walk read, so the move is known.
    const std::vector<KnownFile> stored{born(known_photo("fp:a", "/r/a.jpg", 10, 100, 5), 1000)};
    // Time 10 and size 100 equal the stored ones, so nothing but the number and the birth time can
    // show that this is another file than the one stored.
    std::vector<ScannedFile> walked{born(disk_file("/r/a.jpg", 10, 100, 0), 3000)};
    // This is the only place the 9 is given; `stat` still holds 0.
    walked[0].listed_ino = 9;
    // Must run before planning: it carries the listed number into `stat`. Had it been left at 0,
    // the plan would go by the stored 5.
    source_scan::fill_file_ids(stored, walked);
    EXPECT_EQ(walked[0].stat.ino, 9u);
    const source_scan::ScanPlan saved = source_scan::plan_scan(stored, walked);
    // At the stored path another number and birth time do not make a new photo. It counts as
    // unchanged, and both values go into the backfill.
    EXPECT_EQ(describe_scan(saved), "unchanged 1\nidentity fp:a ino 9 born 3000");

    // Does by hand what storing the backfill would do, so that the second scan starts from the
    // outcome of the first. `at` throws if the backfill is empty, which fails the test instead of
    // reading past the end.
    std::vector<KnownFile> after = stored;
    after[0].ino = saved.ino_backfill.at(0).ino;
    after[0].birth_ns = saved.ino_backfill.at(0).birth_ns;
    std::vector<ScannedFile> moved{born(disk_file("/r/sub/a.jpg", 10, 100, 0), 3000)};
    moved[0].listed_ino = 9;
    source_scan::fill_file_ids(after, moved);
    // The photo is recognised because 9 and 3000 are stored by now. Against the old 5 and 1000
    // neither the number nor the birth time would agree, and it would be retired and ingested as
    // new.
    EXPECT_EQ(describe_scan(source_scan::plan_scan(after, moved)),
              "unchanged 0\nmove fp:a -> /r/sub/a.jpg born 3000");
}
