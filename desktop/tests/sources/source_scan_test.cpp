// Folder sources end to end (ingest without a detector): adding, scanning, rescans, refusals,
// the catalog list and the scope tree.
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include "core/applog/scan_log.hpp"
#include "core/tests/support/scoped_env.hpp"
#include "desktop/sources/scan_run.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

namespace source_scan_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

/// "Photos" with three photos in its root and two in 2024/Birds.
fs::path make_photos(Sources& f) {
    const fs::path root = f.dir() / "Photos";
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "2024/Birds/d.jpg", "2024/Birds/e.jpg"})
        Sources::jpeg(root / name);
    return root;
}

// The pointer leads into `list`, so it may be used while that value lives; callers keep the answer
// in a variable of their own. Null when no entry has the name.
const nlohmann::json* entry_named(const nlohmann::json& list, const std::string& name) {
    for (const auto& entry : list)
        if (entry["name"] == name) return &entry;
    return nullptr;
}

TEST(FolderSource, HeartbeatShowsNoPhotoInProgressOnceTheScanEnded) {
    Sources f;
    const fs::path root = make_photos(f);
    // The path is sent with a slash at its end, which must not change the source's name: the scans
    // below still find it as "Photos".
    f.post_json("/source/add", {{"path", root.string() + "/"}});
    ASSERT_TRUE(f.settle());
    ASSERT_EQ(f.batch().status, server::BatchStatus::done);
    const auto heartbeat = f.get_json("/heartbeat");
    EXPECT_EQ(heartbeat["processing"]["active"], false) << heartbeat;
}

// The scope's "Whole folder" counts what the sources panel counts: a file the analysis
// refused as too small is not one of the folder's photos.
TEST(FolderSource, TheScopeTreeLeavesOutFilesRefusedAsTooSmall) {
    Sources f;
    const fs::path root = make_photos(f);
    // The one file below the accepted size; it lies in a subfolder so that both the total and that
    // folder's own count could go wrong.
    Sources::jpeg(root / "2024/Birds/tiny.jpg", 200, 150);
    f.post_json("/source/add", {{"path", root.string() + "/"}});
    ASSERT_TRUE(f.settle());
    // Makes sure the file was seen and refused. Had the scan missed it, the counts of 5 below
    // would hold for the wrong reason.
    ASSERT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'too_small'"), 1);
    const auto catalogs = f.get_json("/catalogs");
    const nlohmann::json* photos = entry_named(catalogs["catalogs"], "Photos");
    ASSERT_NE(photos, nullptr) << catalogs;
    EXPECT_EQ((*photos)["images"], 5);
    const auto tree = f.get_json("/source/scope/tree?name=Photos");
    EXPECT_EQ(tree["total"], 5) << tree;
    EXPECT_EQ(tree["done"], 5) << tree;
    // The second node is the folder 2024 and its first child is Birds, which holds three files on
    // disk and counts two.
    EXPECT_EQ(tree["nodes"][1]["children"][0]["count"], 2) << tree;
}

// One source goes through its whole life, and each scan starts from what the one before it left:
// five photos, an unchanged rescan, a rename with a deletion, and last a scan limited to one
// folder.
TEST(FolderSource, AddScanRescanListAndTree) {
    Sources f;
    const fs::path root = make_photos(f);
    auto added = f.post_json("/source/add", {{"path", root.string() + "/"}});
    // "queued" is false because no other batch is running, so the scan starts at once; the
    // refusals test below holds a batch open and gets true.
    EXPECT_EQ(added, (nlohmann::json{{"ok", true}, {"name", "Photos"}, {"queued", false}}));
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.batch().status, server::BatchStatus::done);
    // Every photo gets an identifier starting with "fp:", the file's number and a signature of its
    // picture. The later rename relies on this stored identity to be known as the same photo.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos' AND lr_id LIKE "
                      "'fp:%' AND file_ino > 0 AND pixel_sig LIKE 'jpeg:%'"),
              5);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE rel_dir = '2024/Birds'"), 2);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions WHERE catalog = 'Photos' AND source = "
                      "'folder_scan' AND image_count = 5"),
              1);
    EXPECT_EQ(f.count("SELECT ingested FROM folder_scan_summary WHERE catalog = 'Photos'"), 5);

    const auto catalogs = f.get_json("/catalogs");
    const nlohmann::json* photos = entry_named(catalogs["catalogs"], "Photos");
    ASSERT_NE(photos, nullptr) << catalogs;
    EXPECT_EQ((*photos)["kind"], "folder");
    EXPECT_EQ((*photos)["images"], 5);
    EXPECT_EQ((*photos)["scanned"], true);
    EXPECT_EQ((*photos)["reachable"], true);
    // The stored path is the canonical one, so the slash sent at the end is gone.
    EXPECT_EQ((*photos)["path"], fs::canonical(root).string());
    EXPECT_EQ(catalogs["active"], nullptr);

    const auto tree = f.get_json("/source/scope/tree?name=Photos");
    EXPECT_EQ(tree["ok"], true);
    EXPECT_EQ(tree["total"], 5);
    EXPECT_EQ(tree["done"], 5);
    // "f:" with nothing after it stands for the photos lying directly in the root; "d:" nodes
    // stand for a folder with all below it.
    EXPECT_EQ(tree["nodes"][0]["id"], "f:");
    EXPECT_EQ(tree["nodes"][0]["title"], "Photos");
    EXPECT_EQ(tree["nodes"][1]["id"], "d:2024");
    EXPECT_EQ(tree["nodes"][1]["children"][0]["id"], "d:2024/Birds");

    // Spaces around the name are dropped before the source is looked up, and the answer gives the
    // clean name.
    auto rescan = f.post_json("/source/scan", {{"name", "  Photos  "}});
    EXPECT_EQ(rescan["ok"], true);
    EXPECT_EQ(rescan["name"], "Photos");
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count("SELECT ingested FROM folder_scan_summary"), 0);
    EXPECT_EQ(f.count("SELECT unchanged FROM folder_scan_summary"), 5);
    // A rescan that ingests nothing leaves no empty session behind.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 1);

    // Renamed: same identifier; deleted: retired with its thumbnail files.
    const std::string moved_id = f.sql("SELECT lr_id FROM images WHERE lr_path LIKE '%/a.jpg'")
                                     .get_text(0, 0)
                                     .value_or("");
    // Both identifiers are read before the disk changes, since afterwards the old paths no longer
    // lead to them.
    const std::string gone_id = f.sql("SELECT lr_id FROM images WHERE lr_path LIKE '%/b.jpg'")
                                    .get_text(0, 0)
                                    .value_or("");
    fs::rename(root / "a.jpg", root / "renamed.jpg");
    fs::remove(root / "b.jpg");
    f.post_json("/source/scan", {{"name", "Photos"}});
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lr_path LIKE "
                      "'%/renamed.jpg'",
                      {moved_id}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ?", {gone_id}), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed' AND lr_id = ?",
                      {gone_id}),
              1);
    // The thumbnail's path is built from the identifier, so it can still be worked out and checked
    // after the row has gone.
    EXPECT_FALSE(fs::exists(server::thumb_path_for(f.app().thumbs_dir,
                                                   server::safe_lr_id(gone_id), false)));

    // A scope limits ingests and retirements to its folders.
    Sources::jpeg(root / "new-root.jpg");
    // One new file inside the chosen folder and one outside it, plus a deleted file outside it:
    // the scan must take in the first, pass over the second and leave the row of the third alone.
    Sources::jpeg(root / "2024/new-2024.jpg");
    fs::remove(root / "c.jpg");
    // The blank entry is ignored. Read as a folder it might stand for the root and widen the scan.
    f.post_json("/source/scan", {{"name", "Photos"}, {"selection", {"d:2024", "  "}}});
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_path LIKE '%/new-2024.jpg'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_path LIKE '%/new-root.jpg'"), 0);
    // c.jpg is no longer on disk, but its folder was not scanned, so its absence proves nothing
    // and the photo stays.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_path LIKE '%/c.jpg'"), 1);
}

// A photo whose file leaves a folder not chosen for one chosen, under a new file number (as
// across disks), is the new file of its bytes in a scan of the chosen folders alone, and stays
// so through the next whole rescan. "Photos" holds a.jpg, b.jpg, 2024/d.jpg and Old/x.jpg, each
// of its own bytes.
TEST(FolderSource, AScanOfChosenFoldersFindsAPhotoMovedIntoThem) {
    // One change on disk followed by two scans, first of the chosen folders and then of the whole
    // source, with the state expected after each. The paths are relative to the root; "kept aside"
    // means the photo sits in retired_images.
    struct Case {
        const char* name;
        /// What the photographer does; gives the photo ("a" or "x") whose bytes turn up.
        std::function<std::string(Sources&, const fs::path& root)> change;
        // "d:" takes a folder and everything below it, "f:" the files directly in it; the pair of
        // cases with 2024/Birds differs in that alone.
        std::vector<std::string> selection;
        const char* holder;             ///< where the photo is after the scan of the chosen folders
        int photos;                     ///< live photos of the source then
        const char* holder_after_whole; ///< after the next whole rescan
        int photos_after_whole;
        int kept_aside_after_whole;
    };
    // The copy is made while the original still exists, so it cannot be given the same file
    // number. A plain rename would keep the number and test an ordinary move instead.
    const auto across = [](const fs::path& from, const fs::path& to) {
        fs::create_directories(to.parent_path());
        fs::copy_file(from, to);
        fs::remove(from);
    };
    const auto move_a_to = [&](const char* to) {
        // `to` is copied into the returned function, because the parameter is gone by the time the
        // case runs; `across` is taken by reference and outlives the cases.
        return [&across, to](Sources&, const fs::path& root) {
            across(root / "a.jpg", root / to);
            return std::string("a");
        };
    };
    // The source starts with four photos. A move that is recognised leaves four; a file taken for
    // a new photo makes one more, and the old row stays until a scan that covers its folder.
    const std::vector<Case> cases = {
        {"a moved into 2024, d:2024",
         move_a_to("2024/a.jpg"),
         {"d:2024"},
         "2024/a.jpg",
         4,
         "2024/a.jpg",
         4,
         0},
        {"a moved into 2024, f:2024",
         move_a_to("2024/a.jpg"),
         {"f:2024"},
         "2024/a.jpg",
         4,
         "2024/a.jpg",
         4,
         0},
        {"a moved below 2024, d:2024",
         move_a_to("2024/Birds/a.jpg"),
         {"d:2024"},
         "2024/Birds/a.jpg",
         4,
         "2024/Birds/a.jpg",
         4,
         0},
        {"a moved below 2024, f:2024: not scanned",
         move_a_to("2024/Birds/a.jpg"),
         {"f:2024"},
         "a.jpg",
         4,
         "2024/Birds/a.jpg",
         4,
         0},
        {"a moved into 2024 with Old chosen too",
         move_a_to("2024/a.jpg"),
         {"d:Old", "f:2024"},
         "2024/a.jpg",
         4,
         "2024/a.jpg",
         4,
         0},
        {"a copied into 2024, the original there: a new photo",
         [](Sources&, const fs::path& root) {
             // The original is still there, so the copy cannot be a moved photo: the identifier
             // stays at a.jpg and the source grows from four to five.
             fs::copy_file(root / "a.jpg", root / "2024/a.jpg");
             return std::string("a");
         },
         {"d:2024"},
         "a.jpg",
         5,
         "a.jpg",
         5,
         0},
        {"two gone photos of a's bytes and name: a tie, a new photo",
         [&](Sources& f, const fs::path& root) {
             fs::create_directories(root / "Twin");
             fs::copy_file(root / "a.jpg", root / "Twin/a.jpg");
             // The twin has to be stored as a photo before both files go, hence a scan in the
             // middle of the change. It brings the source to five photos.
             f.post_json("/source/scan", {{"name", "Photos"}});
             EXPECT_TRUE(f.settle());
             across(root / "a.jpg", root / "2024/a.jpg");
             // Now two missing photos match the new file equally well and neither is chosen, so
             // the file becomes a sixth photo. The whole rescan then retires both missing ones,
             // leaving 6 - 2 = 4 with two kept aside.
             fs::remove(root / "Twin/a.jpg");
             return std::string("a");
         },
         {"d:2024"},
         "a.jpg",
         6,
         "kept aside",
         4,
         2},
        {"x of Old, excluded but not parked, moved into 2024: not taken",
         [&](Sources& f, const fs::path& root) {
             // Comes before the exclusion, so that the folder is excluded while its photo is still
             // among the live ones. A photo in that state must not lend its identity to the file
             // that turns up in 2024.
             f.freeze("parked_images");
             f.post_json("/source/exclusion",
                         {{"name", "Photos"}, {"dir", "Old"}, {"excluded", true}});
             EXPECT_TRUE(f.settle());
             across(root / "Old/x.jpg", root / "2024/x.jpg");
             return std::string("x");
         },
         {"d:2024"},
         "Old/x.jpg",
         5,
         "Old/x.jpg",
         5,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        // The stored paths are compared whole and made relative to this root, so it has to be in
        // canonical form too.
        const fs::path root = fs::canonical(f.dir()) / "Photos";
        std::uint32_t width = 901;
        // Widths 901 to 904 give each photo bytes of its own; with equal ones a file could be
        // matched to the wrong photo.
        for (const char* name : {"a.jpg", "b.jpg", "2024/d.jpg", "Old/x.jpg"})
            Sources::jpeg(root / name, width++);
        f.post_json("/source/add", {{"path", root.string()}});
        ASSERT_TRUE(f.settle());
        // Gives an empty text when no photo is stored at the path, which the check on `id` below
        // turns into a failure.
        const auto id_at = [&](const fs::path& path) {
            return f.sql("SELECT lr_id FROM images WHERE lr_path = ?", {path.string()})
                .get_text(0, 0)
                .value_or("");
        };
        // Read before the change runs, while both photos are still at their first places.
        const std::map<std::string, std::string> ids = {{"a", id_at(root / "a.jpg")},
                                                        {"x", id_at(root / "Old/x.jpg")}};
        // The change runs here and names the photo to follow; from now on the case tracks that one
        // identifier wherever its row goes.
        const std::string id = ids.at(c.change(f, root));
        ASSERT_FALSE(id.empty());
        // Live photos are looked up first, then the retired ones, so the answer is a path below
        // the root, "kept aside" or "gone".
        const auto where = [&]() -> std::string {
            const db::QueryResult rows = f.sql("SELECT lr_path FROM images WHERE lr_id = ?", {id});
            if (rows.row_count() > 0)
                return fs::path(rows.get_text(0, 0).value_or("")).lexically_relative(root);
            return f.count("SELECT COUNT(*) FROM retired_images WHERE lr_id = ?", {id}) > 0
                       ? "kept aside"
                       : "gone";
        };

        f.post_json("/source/scan", {{"name", "Photos"}, {"selection", c.selection}});
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(where(), c.holder);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), c.photos);
        // In every case the scan of chosen folders retires nothing, even where the file of a
        // stored photo has vanished from another folder.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), 0);

        // The whole rescan sees every folder and settles what the first one had to leave open,
        // such as the move below 2024 that "f:2024" did not reach.
        f.post_json("/source/scan", {{"name", "Photos"}});
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(where(), c.holder_after_whole);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"),
                  c.photos_after_whole);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM retired_images"), c.kept_aside_after_whole);
    }
}

// The scope chooser sends its folders as {"nodes": [..]}: the scan takes in only theirs, as with
// a bare list; any other selection is refused before anything is queued.
TEST(FolderSource, TheSelectionIsAListOrTheNodesOfAnObject) {
    Sources f;
    const fs::path root = f.dir() / "Photos";
    Sources::jpeg(root / "2024/a.jpg");
    Sources::jpeg(root / "2025/b.jpg");
    f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_TRUE(f.settle());
    // Counts the photos at one exact path; the root is made canonical to agree with the stored
    // form.
    auto stored = [&](const std::string& rel) {
        return f.count("SELECT COUNT(*) FROM images WHERE lr_path = ?",
                       {(fs::canonical(root) / rel).string()});
    };
    struct Case {
        const char* selection;
        bool also_2024;
    };
    // The first three select 2025 alone, the third with a blank entry that is dropped. An empty
    // list of nodes chooses nothing in particular and so scans the whole source.
    const Case cases[] = {
        {R"(["d:2025"])", false},
        {R"({"nodes": ["d:2025"]})", false},
        {R"({"nodes": ["  ", "d:2025"]})", false},
        {R"({"nodes": []})", true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selection);
        // Each round has its own file name, so files of 2024 passed over earlier and taken in by
        // the last, whole scan do not disturb the checks.
        const std::string name = "new-" + std::to_string(round++) + ".jpg";
        Sources::jpeg(root / "2024" / name);
        Sources::jpeg(root / "2025" / name);
        // The selection is sent as JSON text put into the body, so a list and an object both
        // arrive exactly as written in the case.
        const server::Response answer =
            f.post("/source/scan", sources_fixture::selection_body("Photos", c.selection));
        ASSERT_EQ(answer.status, 200) << answer.body;
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(stored("2025/" + name), 1);
        EXPECT_EQ(stored("2024/" + name), c.also_2024 ? 1 : 0);
    }

    // A file waiting in a folder that the refused requests could name: had one of them started a
    // scan, it could turn up among the photos.
    Sources::jpeg(root / "2025/refused.jpg");
    sources_fixture::expect_selections_refused(f, "/source/scan", "Photos");
    EXPECT_EQ(stored("2025/refused.jpg"), 0);
}

// Photos passed over as too small count in the batch's `skipped` and in the scan's log line.
// A full rescan keeps each photo's file identity, so a rename after it is still a move and the
// photo's boxes and validations follow the file.
TEST(FolderSource, RenameAfterAFullRescanKeepsBoxesAndValidations) {
    Sources f;
    const fs::path root = make_photos(f);
    f.post_json("/source/add", {{"path", root.string()}});
    ASSERT_TRUE(f.settle());
    f.post_json("/source/scan", {{"name", "Photos"}, {"full", true}});
    ASSERT_TRUE(f.settle());
    // The full rescan handles every photo again and must store the file number anew. Without it
    // the rename below would look like one photo lost and another found.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos' AND file_ino > 0"), 5);

    const std::string id = f.sql("SELECT lr_id FROM images WHERE lr_path LIKE '%/a.jpg'")
                               .get_text(0, 0)
                               .value_or("");
    ASSERT_FALSE(id.empty());
    // The validated box hangs on the image's row id, so it survives if the scan updates that row
    // and is lost if the row is replaced.
    f.sql("INSERT INTO detections (image_id, state, validated_species, bbox_x, bbox_y, bbox_w, "
          "bbox_h) SELECT id, 'validated', 'Vulpes vulpes', 0.1, 0.1, 0.5, 0.5 FROM images "
          "WHERE lr_id = ?",
          {id});
    // A rename on the same file system keeps the file's number, which is what ties the new path to
    // the stored photo.
    fs::rename(root / "a.jpg", root / "renamed.jpg");
    f.post_json("/source/scan", {{"name", "Photos"}});
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lr_path LIKE "
                      "'%/renamed.jpg'",
                      {id}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE i.lr_path LIKE '%/renamed.jpg' AND d.state = 'validated' AND "
                      "d.validated_species = 'Vulpes vulpes'"),
              1);
    // No removal may be announced either, not even one followed by a new photo with the same box.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 0);
}

// A full rescan that finds a photo again under a new name keeps its identifier and writes the
// new place at once, as a move does, without counting a move.
TEST(FolderSource, AFullRescanAfterARenameStoresTheNewPath) {
    // The rename happens inside the root in one case and up out of a subfolder in the other, so
    // that rel_dir is seen both staying empty and changing from 2024/Birds to 2024.
    struct Case {
        const char* from;
        const char* to;
        const char* rel_dir;
    };
    const Case cases[] = {
        {"a.jpg", "renamed.jpg", ""},
        {"2024/Birds/d.jpg", "2024/d.jpg", "2024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        Sources f;
        const fs::path root = make_photos(f);
        f.post_json("/source/add", {{"path", root.string()}});
        ASSERT_TRUE(f.settle());
        const std::string id = f.sql("SELECT lr_id FROM images WHERE lr_path = ?",
                                     {(root / c.from).string()})
                                   .get_text(0, 0)
                                   .value_or("");
        ASSERT_FALSE(id.empty());
        fs::rename(root / c.from, root / c.to);
        // There is no ordinary scan between the rename and this full one, so the full rescan
        // itself has to recognise the file.
        f.post_json("/source/scan", {{"name", "Photos"}, {"full", true}});
        ASSERT_TRUE(f.settle());
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = ? AND lr_path = ? AND "
                          "rel_dir = ?",
                          {id, (root / c.to).string(), std::string(c.rel_dir)}),
                  1);
        // Still five: the renamed file has neither been added as a sixth photo nor left its old
        // row behind.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 5);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'photo_removed'"), 0);
        EXPECT_EQ(f.count("SELECT moved FROM folder_scan_summary WHERE catalog = 'Photos'"), 0);
    }
}

TEST(FolderSource, SmallPhotosAreCountedAsSkipped) {
    Sources f;
    const fs::path root = f.dir() / "Small";
    // Uses the helper's default size, which is large enough to be taken in; the six others are 640
    // x 480 and are refused.
    Sources::jpeg(root / "big.jpg");
    for (int i = 0; i < 6; ++i)
        Sources::jpeg(root / ("small" + std::to_string(i) + ".jpg"), 640, 480);
    auto added = f.post_json("/source/add", {{"path", root.string()}});
    EXPECT_EQ(added["ok"], true);
    ASSERT_TRUE(f.settle());
    const server::BatchState batch = f.batch();
    EXPECT_EQ(batch.status, server::BatchStatus::done);
    EXPECT_EQ(batch.skipped, 6u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Small'"), 1);
    const auto log = applog::scan_log_path();
    ASSERT_TRUE(log);
    std::ifstream in(*log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The log line adds up 1 ingested and 6 skipped to 7 photos. The search runs over the whole
    // file, so other lines in it do no harm.
    EXPECT_NE(text.find("source scan \"Small\" complete: 1 ingested, 6 skipped: too small (7 photos"),
              std::string::npos)
        << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
}

TEST(FolderSource, AddAndScanRefusals) {
    Sources f;
    const fs::path root = make_photos(f);
    {
        // Another batch runs, so nothing scans during this test.
        std::lock_guard lock(f.app().work.batch_mutex);
        // With a batch marked as running, each accepted request stays in the queue, where the test
        // can count it. The lock ends with the block, before the first request.
        f.app().work.batch.status = server::BatchStatus::running;
    }
    // Three folders for the borderline cases: one whose name merely begins like "Photos", one with
    // the same name in another place, and one that is removed later to play a disk that is
    // offline.
    fs::create_directories(f.dir() / "Photos2");
    fs::create_directories(f.dir() / "other" / "Photos");
    fs::create_directories(f.dir() / "gone");
    struct Case {
        nlohmann::json body;
        nlohmann::json answer;
    };
    // The order matters, since each row meets the sources added before it. The first row adds
    // "Photos", and the folder inside it and the folder around it then overlap with it. "Photos2"
    // does not, and the second folder called "Photos" is added as "Photos (2)".
    const Case cases[] = {
        {{{"path", root.string()}}, {{"ok", true}, {"name", "Photos"}, {"queued", true}}},
        {{{"path", (root / "a.jpg").string()}}, {{"ok", false}, {"error", "not a directory"}}},
        {{{"path", "   "}}, {{"ok", false}, {"error", "not a directory"}}},
        {nlohmann::json::object(), {{"ok", false}, {"error", "not a directory"}}},
        {{{"path", (root / "2024").string()}},
         {{"ok", false}, {"error", "overlapping_source"}, {"conflict", "Photos"}}},
        {{{"path", f.dir().string()}},
         {{"ok", false}, {"error", "overlapping_source"}, {"conflict", "Photos"}}},
        {{{"path", (f.dir() / "Photos2").string()}},
         {{"ok", true}, {"name", "Photos2"}, {"queued", true}}},
        {{{"path", (f.dir() / "other" / "Photos").string()}, {"kind", " Folder "}},
         {{"ok", true}, {"name", "Photos (2)"}, {"queued", true}}},
        {{{"path", root.string() + "/./"}}, {{"ok", true}, {"name", "Photos"}, {"queued", true}}},
        {{{"path", (f.dir() / "gone").string()}}, {{"ok", true}, {"name", "gone"}, {"queued", true}}},
        // The server's working folder is no place the user chose.
        {{{"path", "."}}, {{"ok", false}, {"error", "path must be absolute"}}},
        {{{"path", " Photos2 "}}, {{"ok", false}, {"error", "path must be absolute"}}},
        {{{"kind", "apple"}}, {{"ok", false}, {"error", "apple_import_disabled"}}},
        {{{"kind", "google"}}, {{"ok", false}, {"error", "google_reauth_required"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(f.post_json("/source/add", c.body), c.answer) << c.body;
    // Five requests succeed, yet there are four sources: Photos, Photos2, Photos (2) and gone. The
    // path ending in "/./" leads back to Photos, and its scan is not queued twice.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM catalogs WHERE kind = 'folder'"), 4);
    {
        std::lock_guard lock(f.app().work.queue_mutex);
        EXPECT_EQ(f.app().work.queue.size(), 4u) << "the same folder is queued once";
    }

    // The source stays in the catalogs while its folder goes, which makes it offline and not
    // unknown.
    fs::remove(f.dir() / "gone");
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Loose', '', 'independent'), "
          "('Empty', '', 'folder')");
    // Four different refusals: no such source, a folder that is away, a kind that cannot be
    // scanned, and a folder source with no path.
    const Case scans[] = {
        {{{"name", "nobody"}}, {{"ok", false}, {"error", "not a managed source"}}},
        {{{"name", "gone"}}, {{"ok", false}, {"error", "source_offline"}, {"name", "gone"}}},
        {{{"name", "Loose"}}, {{"ok", false}, {"error", "independent_not_rescannable"}}},
        {{{"name", "Empty"}}, {{"ok", false}, {"error", "unknown folder source"}}},
    };
    for (const Case& c : scans) EXPECT_EQ(f.post_json("/source/scan", c.body), c.answer) << c.body;

    // For a known folder source the count is refused as unsupported, so the name is looked up
    // first: an unknown one gets its own error.
    EXPECT_EQ(f.post_json("/source/scope/count", {{"name", "Photos"}})["error"], "unsupported");
    EXPECT_EQ(f.post_json("/source/scope/count", {{"name", "x"}})["error"], "unknown_source");
    EXPECT_EQ(f.get_json("/source/scope/tree?name=Loose")["error"], "not_a_local_source");
    EXPECT_EQ(f.get_json("/source/scope/tree?name=x")["error"], "unknown_source");
    EXPECT_EQ(f.get("/source/scope/tree").status, 400);
}

TEST(FolderSource, ImplausiblePlansAndMissingRootsPauseWithoutTouchingAnything) {
    Sources f;
    const fs::path root = f.dir() / "Disk";
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Disk', ?, 'folder')", {root.string()});
    // A state of the database and the disk, with the start of the reason for which the scan must
    // stop.
    struct Case {
        int stored;
        int on_disk; ///< of the stored photos still present
        bool root_present;
        std::string halted_prefix;
    };
    // All of 100 photos missing, half of 100 missing, and three stored with no root at all. The
    // last gives the missing root as the reason and not the photos lost with it.
    const Case cases[] = {
        {100, 0, true, "source_vanished: 100"},
        {100, 50, true, "source_mass_loss: 50/100"},
        {3, 0, false, "source_not_found: "},
    };
    for (const Case& c : cases) {
        // The folder is emptied and made anew for each case, so files left by the one before
        // cannot count as present.
        fs::remove_all(root);
        fs::create_directories(root);
        f.sql("DELETE FROM images");
        f.sql("DELETE FROM folder_scan_summary");
        // Rows p0.jpg, p1.jpg and so on, with a size and time of 1 that no real file here has.
        // Those put on disk count as present by their path, not by agreeing with the stored
        // values.
        f.sql("INSERT INTO images (lr_id, catalog, lr_path, rel_dir, file_mtime, file_size, "
              "file_ino) SELECT 'fp:' || i, 'Disk', ? || '/p' || i || '.jpg', '', 1, 1, 0 FROM "
              "range(?) t(i)",
              {root.string(), c.stored});
        for (int i = 0; i < c.on_disk; ++i)
            Sources::jpeg(root / ("p" + std::to_string(i) + ".jpg"));
        if (!c.root_present) fs::remove_all(root);
        // Called directly on the test's thread, past the queue. A scan halted at its plan returns,
        // so the batch can be read at once; the removed-disk test below needs a thread, because
        // there the scan waits in its pause.
        server::run_source_scan(f.state(), "Disk", root.string(), false, {});
        const server::BatchState b = f.batch();
        EXPECT_EQ(b.status, server::BatchStatus::paused) << c.halted_prefix;
        EXPECT_EQ(b.control, server::BatchControl::pause);
        EXPECT_TRUE(b.halted.starts_with(c.halted_prefix)) << b.halted;
        // With 50 of 100 files gone, not even the missing ones are retired: the scan stops before
        // it changes any row.
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), c.stored) << "nothing retired";
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder_scan_summary"), 0);
        EXPECT_FALSE(f.app().scan_progress.get().running);
    }
}

TEST(FolderSource, UnreadableStoredPhotosOrAnUnusableSourceRefuseTheWalkedScan) {
    Sources f;
    const fs::path root = f.dir() / "Disk";
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Disk', ?, 'folder')", {root.string()});
    // A good photo that an ordinary scan would take in. That it stays out of the database shows
    // the refusal came before any ingest.
    Sources::jpeg(root / "new.jpg");
    fs::create_directories(root / "held");
    struct Case {
        const char* what;
        const char* break_sql;   ///< run before the scan
        // Undoes what break_sql did, before the checks read the photos again.
        const char* restore_sql; ///< run after it
        std::string halted_prefix;
    };
    const Case cases[] = {
        // The probe reads a byte of the stored photo nearest the root: here a folder.
        {"sample unreadable", "", "", "source_io_error: "},
        // A table of the writer's own that hides the photos: their read fails.
        {"stored photos unreadable", "CREATE TEMP TABLE images (x INTEGER)",
         "DROP TABLE temp.images", "database_error: "},
    };
    for (const Case& c : cases) {
        f.sql("DELETE FROM images");
        // The stored photo's path is a directory: it exists, but reading a byte from it fails. In
        // the second case it is still one, yet the error reported is the database's.
        f.sql("INSERT INTO images (lr_id, catalog, lr_path, rel_dir, file_mtime, file_size) "
              "VALUES ('fp:held', 'Disk', ?, '', 1, 1)",
              {(root / "held").string()});
        // An empty text means that the case has nothing to run.
        if (*c.break_sql) f.sql(c.break_sql);
        server::run_source_scan(f.state(), "Disk", root.string(), false, {});
        // Has to come before the counts, which would otherwise read the temporary table instead of
        // the real photos. The DROP names temp.images, so the real table is not the one dropped.
        if (*c.restore_sql) f.sql(c.restore_sql);
        const server::BatchState b = f.batch();
        EXPECT_EQ(b.status, server::BatchStatus::paused) << c.what;
        EXPECT_TRUE(b.halted.starts_with(c.halted_prefix)) << c.what << ": " << b.halted;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = 'fp:held'"), 1) << c.what;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 1) << c.what << ": nothing ingested";
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder_scan_summary"), 0) << c.what;
        EXPECT_FALSE(f.app().scan_progress.get().running) << c.what;
    }
}

TEST(FolderSource, PairsRawWithJpegUnlessSwitchedOffAndTakesOverLooseFiles) {
    Sources f;
    const fs::path root = f.dir() / "Shots";
    Sources::jpeg(root / "x.jpg");
    {
        // The name makes it the RAW partner of x.jpg, while its content cannot be decoded.
        std::ofstream raw(root / "x.nef", std::ios::binary);
        raw << "not a real raw file";
    }
    Sources::jpeg(root / "loose.jpg");
    const std::string loose_path = (root / "loose.jpg").string();
    // The same file is already known as a loose one outside any folder source, under the
    // identifier 'if:loose'.
    f.sql("INSERT INTO images (lr_id, catalog, lr_path, rel_dir, file_mtime, file_size) SELECT "
          "'if:loose', '__independent_files__', ?, '', 1, 1",
          {loose_path});
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Shots', ?, 'folder')", {root.string()});
    server::run_source_scan(f.state(), "Shots", root.string(), false, {});
    EXPECT_EQ(f.batch().status, server::BatchStatus::done) << f.batch().halted;
    // Three files make two photos: the pair x.nef and x.jpg, and loose.jpg.
    EXPECT_EQ(f.count("SELECT photos FROM folder_scan_summary"), 2);
    // The loose photo changes its catalog and keeps its identifier, so work attached to it stays
    // with it.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE lr_id = 'if:loose' AND catalog = "
                      "'Shots'"),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Shots' AND lr_path LIKE "
                      "'%/x.jpg'"),
              1)
        << "the RAW does not decode, so its JPEG stands for the pair";

    // Clears the pair's photo and the first summary, so that the next count can come from the
    // second scan alone.
    f.sql("DELETE FROM images WHERE lr_id <> 'if:loose'");
    f.sql("DELETE FROM folder_scan_summary");
    f.sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('folder_pair_raw_jpeg', '0')");
    server::run_source_scan(f.state(), "Shots", root.string(), true, {});
    // With pairing switched off each file counts by itself: x.jpg, x.nef and loose.jpg. The RAW is
    // counted although it cannot be decoded.
    EXPECT_EQ(f.count("SELECT photos FROM folder_scan_summary"), 3);
}

TEST(FolderSource, RemovedDiskTripsTheBreakerAndResumesWhenItIsBack) {
    testing_support::ScopedEnv env;
    // With a single worker the files are read one after another, so the number of failures before
    // the scan pauses is exact.
    env.set("WRENLO_SCAN_WORKERS", "1");
    Sources f;
    const fs::path root = f.dir() / "Card";
    const fs::path away = f.dir() / "Card-away";
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Card', ?, 'folder')", {root.string()});
    for (int i = 0; i < 30; ++i) Sources::jpeg(root / ("p" + std::to_string(i) + ".jpg"));
    {
        // A name that is not UTF-8 is reported, never ingested.
        std::ofstream(root / std::string("caf\xE9.jpg")) << "x";
    }
    // The folder disappears after the plan is made and before the files are read. Taken away
    // earlier, the scan would stop at its first look at the root and no read would fail.
    server::set_after_plan_hook([&] { fs::rename(root, away); });
    // The scan needs a thread of its own, as it stays inside the call while paused and the test
    // has to resume it.
    std::thread scan([&] { server::run_source_scan(f.state(), "Card", root.string(), false, {}); });
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return f.batch().status == server::BatchStatus::paused; }));
    server::set_after_plan_hook({});
    EXPECT_TRUE(f.batch().halted.starts_with("source_not_found: ")) << f.batch().halted;
    // Twenty failed reads pause the scan, and the remaining ten photos are not tried. The badly
    // named file has its own detail text and is counted apart.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'read_error' AND "
                      "detail <> 'name is not valid UTF-8'"),
              20);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'read_error' AND "
                      "detail = 'name is not valid UTF-8'"),
              1);
    // The worker goes round its pause check a few times: it is held there, reading nothing.
    const std::uint64_t waits = server::scan_pause_waits();
    // The counter is read first and must grow by three, which shows the worker still alive and
    // waiting. The unchanged 21 skips, 20 + 1, then mean that it waits without reading.
    ASSERT_TRUE(
        testing_support::wait_until([&] { return server::scan_pause_waits() >= waits + 3; }));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips WHERE reason = 'read_error'"), 21)
        << "no read while the batch is paused";

    // The folder must be back before the batch is set running, or the next reads would fail again.
    fs::rename(away, root);
    {
        // Control, status and the halt reason are changed together under the batch's lock, so the
        // waiting worker does not see a batch half resumed.
        std::lock_guard lock(f.app().work.batch_mutex);
        f.app().work.batch.control = server::BatchControl::run;
        f.app().work.batch.status = server::BatchStatus::running;
        f.app().work.batch.halted.clear();
    }
    // Results are read after the thread has ended, when the scan has finished its writing.
    scan.join();
    EXPECT_EQ(f.batch().status, server::BatchStatus::done);
    // 30 - 20 = 10: the resumed scan carries on with the files it had not reached and does not
    // retry those that failed.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Card'"), 10);
}

} // namespace source_scan_test
