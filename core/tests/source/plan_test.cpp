// Scan planning over in-memory walks and stored photos: moves, edits, swaps, companions, pairs,
// held retirements and the plausibility rule.
#include "core/source_scan/file_facts.hpp"
#include "core/source_scan/plan.hpp"
#include "core/tests/source/plan_rows.hpp"
#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace plan_test {

using source_scan::KnownFile;
using source_scan::ScannedFile;

using plan_rows::scanned;
using plan_rows::stored;

// Keeps the order of the files, so a comparison with a list of paths also checks that the order of
// the walk was kept.
std::vector<std::string> paths_of(const std::vector<ScannedFile>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.path);
    return out;
}

} // namespace plan_test

using namespace plan_test;

// Each step plans from its own stored photos and files; only the variable is used again. The rule
// under test is that number, time and size together carry an identifier to a new path, and that
// one of them differing is enough to break the link.
TEST(ScanPlan, MovesEditsAndSwaps) {
    // Same identity, time and size at a new name: a move keeping the identifier.
    auto plan = source_scan::plan_scan({stored("fp:1", "/r/a.jpg", 10, 100, 7)},
                                       {scanned("/r/sub/b.jpg", 10, 100, 7)});
    // ASSERT, not EXPECT, since the lines below index into the list and must not run on an empty
    // one.
    ASSERT_EQ(plan.moves.size(), 1u);
    EXPECT_EQ(plan.moves[0].lr_id, "fp:1");
    EXPECT_EQ(plan.moves[0].path, "/r/sub/b.jpg");
    // The folder is relative to the root "/r", without a slash at either end: "/r/sub/b.jpg" gives
    // "sub".
    EXPECT_EQ(plan.moves[0].rel_dir, "sub");
    EXPECT_TRUE(plan.ingest.empty());
    EXPECT_TRUE(plan.retire.empty());

    // Moved and edited at once: retired and ingested under a new identifier.
    plan = source_scan::plan_scan({stored("fp:1", "/r/a.jpg", 10, 100, 7)},
                                  {scanned("/r/b.jpg", 10, 101, 7)});
    // Only the size differs, 101 against 100. The number 7 still agrees, but that is not enough at
    // a new path.
    EXPECT_EQ(plan.retire, std::vector<std::string>{"fp:1"});
    ASSERT_EQ(plan.ingest.size(), 1u);
    EXPECT_NE(plan.ingest[0].lr_id, "fp:1");
    // Searching backwards from position 0 can only match at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(plan.ingest[0].lr_id.rfind("fp:", 0), 0u);

    // Two files swap names: two moves, nothing refreshed in place.
    plan = source_scan::plan_scan(
        {stored("fp:a", "/r/a.jpg", 10, 100, 1), stored("fp:b", "/r/b.jpg", 20, 200, 2)},
        {scanned("/r/a.jpg", 20, 200, 2), scanned("/r/b.jpg", 10, 100, 1)});
    ASSERT_EQ(plan.moves.size(), 2u);
    // Moves come in the order of the files. The first file, /r/a.jpg, has the facts of fp:b
    // (number 2, time 20, size 200), so fp:b is the first to move.
    EXPECT_EQ(plan.moves[0].lr_id, "fp:b");
    EXPECT_EQ(plan.moves[1].lr_id, "fp:a");
    // Both paths are still stored paths, so going by path first would have refreshed each photo
    // with the other's content. The identity has to be looked at before the path.
    EXPECT_TRUE(plan.refresh.empty());
    EXPECT_TRUE(plan.retire.empty());

    // Hard links: only the first file takes the stored photo over.
    plan = source_scan::plan_scan({stored("fp:1", "/r/a.jpg", 10, 100, 7)},
                                  {scanned("/r/x.jpg", 10, 100, 7), scanned("/r/y.jpg", 10, 100, 7)});
    // Both files agree with fp:1 in everything but the path, and its own path is gone. x.jpg comes
    // first and takes it; an identifier can be given only once, so y.jpg becomes a new photo.
    EXPECT_EQ(plan.moves.size(), 1u);
    EXPECT_EQ(plan.ingest.size(), 1u);
    EXPECT_EQ(plan.ingest[0].path, "/r/y.jpg");
}

TEST(ScanPlan, UnchangedRefreshedAndBackfilled) {
    // A stored number of 0 means that no identity has been stored yet, so this photo can be
    // recognised by its path only.
    auto known = stored("fp:old", "/r/a.jpg", 10, 100, 0);
    // Having no signature is not the same as "absent": nothing was recorded about a sidecar. With
    // none on disk either, the photo still counts as unchanged.
    known.sidecar_sig.reset();
    auto file = scanned("/r/a.jpg", 10, 100, 9);
    auto plan = source_scan::plan_scan({known}, {file});
    EXPECT_EQ(plan.unchanged, 1u);
    // Time and size agree at the stored path, so the file's number 9 can be taken over without
    // reading the photo again. The birth time is left out of the expected entry, as neither side
    // has one.
    EXPECT_EQ(plan.ino_backfill, (std::vector<source_scan::IdentityBackfill>{{"fp:old", 9}}));

    // An .xmp written beside it: refreshed, content unchanged.
    file.sidecar = source_scan::CompanionStat{5, 6};
    // The same stored photo again, still without a sidecar signature. The sidecar on disk now
    // gives "5:6", and that alone moves the photo from unchanged to refresh.
    plan = source_scan::plan_scan({known}, {file});
    ASSERT_EQ(plan.refresh.size(), 1u);
    // Tells whoever carries out the refresh that only the companions differ; time and size of the
    // photo itself are still 10 and 100.
    EXPECT_FALSE(plan.refresh[0].content_changed);
    EXPECT_EQ(plan.refresh[0].sidecar_sig, "5:6");

    // Re-saved photo: refreshed with its content changed.
    plan = source_scan::plan_scan({known}, {scanned("/r/a.jpg", 11, 100, 9)});
    ASSERT_EQ(plan.refresh.size(), 1u);
    // The size is the same as stored and only the time went from 10 to 11, so the time alone is
    // enough to count as changed content.
    EXPECT_TRUE(plan.refresh[0].content_changed);
    // The refresh itself carries the number 9, so a photo stored without one gets it this way too.
    EXPECT_EQ(plan.refresh[0].ino, 9u);

    // A pending .dop render is looked at on every scan.
    auto pending = stored("fp:p", "/r/p.jpg", 10, 100, 3);
    // Path, time, size and number will all agree, so without this flag the photo would be counted
    // as unchanged. The refresh below comes from the flag alone.
    pending.dxo_pending = true;
    plan = source_scan::plan_scan({pending}, {scanned("/r/p.jpg", 10, 100, 3)});
    ASSERT_EQ(plan.refresh.size(), 1u);
    EXPECT_TRUE(plan.refresh[0].dop_changed);

    // Moving a photo without a stored identity retires and re-ingests it.
    plan = source_scan::plan_scan({known}, {scanned("/r/moved.jpg", 10, 100, 9)});
    // Time and size do agree with the file at the new path, but they never suffice without a
    // stored number: many photos could share them. The stored 0 is not treated as a number that 9
    // could match.
    EXPECT_EQ(plan.retire, std::vector<std::string>{"fp:old"});
    EXPECT_EQ(plan.ingest.size(), 1u);
}

TEST(ScanPlan, FullRescanKeepsIdentifiers) {
    // The stored photos share time 10 and size 100, so only the number can tell which one
    // moved.jpg is: 2 leads to fp:b. a.jpg has other facts altogether and is found by its path,
    // and new.jpg fits none.
    const auto plan = source_scan::plan_rescan_full(
        {stored("fp:a", "/r/a.jpg", 10, 100, 1), stored("fp:b", "/r/b.jpg", 10, 100, 2),
         stored("fp:c", "/r/c.jpg", 10, 100, 3)},
        {scanned("/r/a.jpg", 99, 5, 1), scanned("/r/moved.jpg", 10, 100, 2),
         scanned("/r/new.jpg", 1, 1, 0)});
    ASSERT_EQ(plan.ingest.size(), 3u);
    EXPECT_EQ(plan.ingest[0].lr_id, "fp:a");
    EXPECT_EQ(plan.ingest[1].lr_id, "fp:b");
    // The length of a new identifier, "fp:" and 64 characters; the stored ones here have four.
    EXPECT_EQ(plan.ingest[2].lr_id.size(), 67u);
    // Neither the path nor the number 3 of fp:c is on disk any more.
    EXPECT_EQ(plan.retire, std::vector<std::string>{"fp:c"});
    // A full rescan ingests a file again even when nothing about it changed, so nothing is counted
    // as unchanged.
    EXPECT_EQ(plan.unchanged, 0u);
    // The photo found again by its identity takes its new path; no move is counted.
    EXPECT_TRUE(plan.moves.empty());
    ASSERT_EQ(plan.renamed.size(), 1u);
    EXPECT_EQ(plan.renamed[0].lr_id, "fp:b");
    EXPECT_EQ(plan.renamed[0].path, "/r/moved.jpg");
    EXPECT_EQ(plan.renamed[0].ino, 2u);
}

// A stored photo found again at another file by its bytes keeps the identifier its first file
// gave it; that file, back where it was, is a new photo under another identifier, the same at
// every scan.
TEST(ScanPlan, AFileBackWhereItsPhotoLeftIsANewPhoto) {
    // Made from the very facts the returning file has below: path, number 5, time 10 and size 100.
    // Deriving an identifier for that file in the plain way would give this one again, which is
    // already taken by the stored photo.
    const std::string first = source_scan::new_folder_lr_id("NAS", "/r/NAS/a.jpg", 5, 10, 100);
    // The stored photo has since moved on: it carries the first identifier but the path and number
    // 6 of another file.
    const std::vector<KnownFile> known{stored(first, "/r/2024/a.jpg", 10, 100, 6)};
    const std::vector<ScannedFile> files{scanned("/r/2024/a.jpg", 10, 100, 6),
                                         scanned("/r/NAS/a.jpg", 10, 100, 5)};
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "a full rescan" : "a scan");
        // Plans afresh at each call from the same input, so calling it twice stands for two scans
        // in a row.
        auto plan_of = [&] {
            return full ? source_scan::plan_rescan_full(known, files)
                        : source_scan::plan_scan(known, files);
        };
        const source_scan::ScanPlan plan = plan_of();
        // The stored photo is found at its own path, so neither planner may give it up for the
        // file that came back.
        EXPECT_TRUE(plan.retire.empty());
        // Looked up by path, since a full rescan also ingests the other file and the position in
        // the list differs between the two planners.
        const auto back = std::find_if(plan.ingest.begin(), plan.ingest.end(),
                                       [](const auto& item) { return item.path == "/r/NAS/a.jpg"; });
        ASSERT_NE(back, plan.ingest.end());
        // With the same identifier two photos would be stored as one, and the work on one would go
        // to the other.
        EXPECT_NE(back->lr_id, first);
        EXPECT_EQ(back->lr_id.substr(0, 3), "fp:");
        EXPECT_EQ(back->lr_id.size(), 67u);
        auto ids = [](const source_scan::ScanPlan& of) {
            std::vector<std::string> out;
            for (const auto& item : of.ingest) out.push_back(item.lr_id);
            return out;
        };
        // Were the other identifier drawn at random, the photo would become a different one at
        // each scan. It must follow from the input alone.
        EXPECT_EQ(ids(plan_of()), ids(plan));
    }
}

// A file whose identity was not read again (the stored one stood) keeps the stored identity.
TEST(ScanPlan, FullRescanKeepsFileIdentities) {
    const auto plan = source_scan::plan_rescan_full(
        {stored("fp:a", "/r/a.jpg", 10, 100, 7), stored("fp:b", "/r/b.jpg", 10, 100, 8)},
        {scanned("/r/a.jpg", 10, 100, 0), scanned("/r/b.jpg", 11, 100, 9)});
    ASSERT_EQ(plan.ingest.size(), 2u);
    // The file came with number 0, which must not overwrite the stored 7.
    EXPECT_EQ(plan.ingest[0].ino, 7u);
    // This file's number was read, 9, and replaces the stored 8; the path keeps it the same photo.
    EXPECT_EQ(plan.ingest[1].ino, 9u);
}

TEST(ScanPlan, RawJpegPairs) {
    // `kept` lists the files left to plan with, in the order of the walk. `pairs` names the RAW
    // first and the JPEG that goes along with it second; a JPEG taken into a pair is no longer
    // among the kept.
    struct Case {
        const char* name;
        std::vector<KnownFile> known;
        std::vector<std::string> files;
        std::vector<std::string> kept;
        std::vector<std::pair<std::string, std::string>> pairs;
    };
    // Files pair up when they share folder and stem, the stem compared without regard to case.
    // Once one half is stored as a photo, the new other half is left out and no pair is made, so
    // the stored photo stays what it is. With two RAWs both are kept and the JPEG goes to one of
    // them only.
    const Case cases[] = {
        {"new pair", {}, {"/r/IMG_1.CR2", "/r/IMG_1.JPG"}, {"/r/IMG_1.CR2"}, {{"/r/IMG_1.CR2", "/r/IMG_1.JPG"}}},
        {"stems in lower case", {}, {"/r/IMG_1.cr2", "/r/img_1.JPG"}, {"/r/IMG_1.cr2"}, {{"/r/IMG_1.cr2", "/r/img_1.JPG"}}},
        {"two folders", {}, {"/r/a/IMG_1.CR2", "/r/b/IMG_1.JPG"}, {"/r/a/IMG_1.CR2", "/r/b/IMG_1.JPG"}, {}},
        {"known JPEG drops a new RAW", {stored("fp:j", "/r/IMG_1.JPG", 1, 1, 0)},
         {"/r/IMG_1.CR2", "/r/IMG_1.JPG"}, {"/r/IMG_1.JPG"}, {}},
        {"known RAW drops a new JPEG", {stored("fp:r", "/r/IMG_1.CR2", 1, 1, 0)},
         {"/r/IMG_1.CR2", "/r/IMG_1.JPG"}, {"/r/IMG_1.CR2"}, {}},
        {"two RAWs and a JPEG", {}, {"/r/IMG_1.NEF", "/r/IMG_1.CR2", "/r/IMG_1.JPG"},
         {"/r/IMG_1.NEF", "/r/IMG_1.CR2"}, {{"/r/IMG_1.CR2", "/r/IMG_1.JPG"}}},
    };
    for (const auto& c : cases) {
        std::vector<ScannedFile> files;
        // Time, size and number are the same for all files, so nothing but the path can decide
        // about a pair.
        for (const auto& p : c.files) files.push_back(scanned(p, 1, 1, 0));
        auto [kept, companions] = source_scan::collapse_raw_jpeg_pairs(c.known, files);
        EXPECT_EQ(paths_of(kept), c.kept) << c.name;
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto& [raw, jpeg] : companions) pairs.emplace_back(raw, jpeg.path);
        EXPECT_EQ(pairs, c.pairs) << c.name;
    }
}

TEST(ScanPlan, Plausibility) {
    using source_scan::MassLoss;
    using source_scan::SourceVanished;
    // The rule looks at the counts, so the retired identifiers may all be alike and the ingested
    // entries empty.
    auto plan_with = [](std::size_t retire, std::size_t unchanged, std::size_t ingest) {
        source_scan::ScanPlan p;
        p.retire.assign(retire, "fp:x");
        p.unchanged = unchanged;
        p.ingest.resize(ingest);
        return p;
    };
    // No verdict means that the retirements may go ahead.
    struct Case {
        const char* name;
        std::uint64_t known, held, on_disk;
        source_scan::ScanPlan plan;
        std::optional<source_scan::ImplausibleRetire> verdict;
    };
    // Files on disk that stay or are new speak for a source that is still there. With 100 known
    // and 50 retired, 50 unchanged are just half and too few, giving {50, 100}; 51 are enough. 60
    // retired with 40 unchanged and 60 new make 100 and pass. A small source of nine may lose all
    // its photos, and held photos are not counted as known.
    const Case cases[] = {
        {"nothing on disk", 100, 0, 0, plan_with(100, 0, 0), SourceVanished{100}},
        {"half accounted", 100, 0, 50, plan_with(50, 50, 0), MassLoss{50, 100}},
        {"51 accounted", 100, 0, 51, plan_with(49, 51, 0), std::nullopt},
        {"new files count", 100, 0, 100, plan_with(60, 40, 60), std::nullopt},
        {"nine may all go", 9, 0, 1, plan_with(9, 0, 1), std::nullopt},
        {"retires nothing", 100, 0, 0, plan_with(0, 0, 0), std::nullopt},
        {"all held back", 100, 100, 0, plan_with(5, 0, 0), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(source_scan::implausible_retire(c.known, c.held, c.on_disk, c.plan), c.verdict)
            << c.name;
}

// Photos stored in a folder the walk passes over (the program's own thumbnails, a trash) leave
// the source, and their going is no sign of a disk gone: they are not counted as lost.
TEST(ScanPlan, RetiresWhereTheWalkNeverLooksAreNotLosses) {
    using source_scan::MassLoss;
    using source_scan::SourceVanished;
    std::vector<KnownFile> known;
    for (int i = 0; i < 12; ++i)
        known.push_back(stored("fp:t" + std::to_string(i),
                               "/r/Wrenlo/thumbnails/t" + std::to_string(i) + ".jpg", 1, 1, 0));
    for (int i = 0; i < 6; ++i)
        known.push_back(stored("fp:d" + std::to_string(i),
                               "/r/.Trash-1000/files/d" + std::to_string(i) + ".jpg", 1, 1, 0));
    for (int i = 0; i < 4; ++i)
        known.push_back(stored("fp:k" + std::to_string(i), "/r/k" + std::to_string(i) + ".jpg", 1, 1, 0));
    // The one real loss in the list: its folder is one the walk does visit.
    known.push_back(stored("fp:gone", "/r/2024/gone.jpg", 1, 1, 0));
    // The folder name only begins like the one passed over. The photo must not be taken for a
    // thumbnail, or its loss would go uncounted.
    known.push_back(stored("fp:like", "/r/Wrenlo/thumbnails2/like.jpg", 1, 1, 0));
    auto retiring = [](std::vector<std::string> ids) {
        source_scan::ScanPlan p;
        p.retire = std::move(ids);
        return p;
    };
    std::vector<std::string> thumbs, trash;
    for (int i = 0; i < 12; ++i) thumbs.push_back("fp:t" + std::to_string(i));
    for (int i = 0; i < 6; ++i) trash.push_back("fp:d" + std::to_string(i));
    std::vector<std::string> both = thumbs;
    both.insert(both.end(), trash.begin(), trash.end());
    // The slash at the end keeps a comparison by prefix from also taking in
    // "/r/Wrenlo/thumbnails2/".
    const std::vector<std::string> passed = {"/r/Wrenlo/thumbnails/"};
    struct Case {
        const char* name;
        source_scan::ScanPlan plan;
        std::vector<std::string> passed_over;
        std::size_t out_of_walk;
    };
    // The trash is recognised by its folder name even with an empty list, while the thumbnails
    // count only because their folder is listed. 12 and 6 add up to 18 when both are retired.
    const Case cases[] = {
        {"thumbnails passed over", retiring(thumbs), passed, 12},
        {"trash by its name, passed over or not", retiring(trash), {}, 6},
        {"both", retiring(both), passed, 18},
        {"a photo gone elsewhere counts", retiring({"fp:gone", "fp:like"}), passed, 0},
        {"nothing retired", retiring({}), passed, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_scan::retires_out_of_walk(c.plan, known, "/r", c.passed_over),
                  c.out_of_walk)
            << c.name;
    // Other systems' trash and the recycle bins of shares, by their name at any level.
    const std::vector<KnownFile> binned = {
        stored("fp:bin", "/r/$RECYCLE.BIN/S-1-5/$R1.jpg", 1, 1, 0),
        stored("fp:nas", "/r/nas/#Recycle/n.jpg", 1, 1, 0),
        stored("fp:qts", "/r/@RECYCLE/q.jpg", 1, 1, 0),
        stored("fp:mac", "/r/.Trashes/501/m.jpg", 1, 1, 0),
        stored("fp:own", "/r/recycle/o.jpg", 1, 1, 0),
    };
    // Four of the five lie in a folder with the name of a trash, one of them a level further down.
    // A plain "recycle" is an ordinary folder that may hold real photos, so fp:own stays a loss.
    EXPECT_EQ(source_scan::retires_out_of_walk(
                  retiring({"fp:bin", "fp:nas", "fp:qts", "fp:mac", "fp:own"}), binned, "/r", {}),
              4u);
    // The root itself may be called like a trash: only folders below it count.
    EXPECT_EQ(source_scan::retires_out_of_walk(retiring({"fp:x"}),
                                               {stored("fp:x", "/m/.Trash-1000/x.jpg", 1, 1, 0)},
                                               "/m/.Trash-1000", {}),
              0u);

    // 24 stored: 18 where the walk never looks, 4 on disk, 1 gone with 1 like it.
    auto plan = retiring(both);
    // 18 out of the walk and this one make 19 retired.
    plan.retire.push_back("fp:gone");
    // The four photos at the root and fp:like, which is still on disk here: with the 19 retired
    // that accounts for all 24.
    plan.unchanged = 5;
    const std::size_t out = source_scan::retires_out_of_walk(plan, known, "/r", passed);
    // Taking the 18 off leaves 6 known photos with 5 of them on disk, a loss of one.
    EXPECT_EQ(source_scan::implausible_retire(known.size(), out, 5, plan), std::nullopt);
    // The same plan with nothing taken off: only 5 of 24 are accounted for, less than half, so it
    // is held to be a mass loss of 19.
    EXPECT_EQ(source_scan::implausible_retire(known.size(), 0, 5, plan), std::optional<source_scan::ImplausibleRetire>(MassLoss{19, 24}));
    auto only_thumbs = retiring(thumbs);
    // Nothing is on disk, yet all 12 known photos are out of the walk, so none is left that could
    // have been lost.
    EXPECT_EQ(source_scan::implausible_retire(
                  12, source_scan::retires_out_of_walk(only_thumbs, known, "/r", passed), 0,
                  only_thumbs),
              std::nullopt);
    // Without that count the same plan looks like a source that has gone altogether.
    EXPECT_EQ(source_scan::implausible_retire(12, 0, 0, only_thumbs), std::optional<source_scan::ImplausibleRetire>(SourceVanished{12}));
}

TEST(ScanPlan, IdentitiesReadOnlyWhereNeeded) {
    testing_support::TempDir dir;
    const auto a = (dir / "a.jpg").string();
    const auto b = (dir / "b.jpg").string();
    testing_support::write_file(a, "1");
    testing_support::write_file(b, "2");
    // Both files come with number 0, as not yet read. Real files are written above because the
    // number of one of them is going to be read from the disk.
    std::vector<ScannedFile> files{scanned(a, 10, 1, 0), scanned(b, 10, 1, 0)};
    // a agrees with its stored time and size; b is stored with time 11 against 10 and so has to be
    // looked at.
    const std::vector<KnownFile> known{stored("fp:a", a, 10, 1, 55), stored("fp:b", b, 11, 1, 66)};
    // The result is the number of files whose identity was read, here b alone.
    EXPECT_EQ(source_scan::fill_file_ids(known, files), 1u);
    // Not filled with the stored 55: 0 stays as the sign that the stored number still stands, and
    // the planners take it from there.
    EXPECT_EQ(files[0].stat.ino, 0u);
    EXPECT_EQ(files[1].stat.ino, source_scan::windows_file_id(b));
}
