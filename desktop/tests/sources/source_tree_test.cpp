// The source tree: live folders with their counts, excluded folders with their parked photos,
// and the kinds without a tree.
#include "desktop/sources/source_tree.hpp"

#include "desktop/sources/source_kinds.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

namespace source_tree_test {

using json = nlohmann::json;

// Seeds the tables directly, with no scan or files on disk, then compares whole JSON answers, so
// an extra or absent key fails as much as a wrong count. The order of the requests matters only
// for the `apple` source, whose import is switched on midway.
TEST(SourceTree, FoldersWithCountsAndExcludedFoldersWithParkedPhotos) {
    sources_fixture::Sources f;
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('F', '/f', 'folder'), ('AP', '', "
          "'apple'), ('G', '', 'google')");
    // Ids are set by hand because the detections below refer to them. An empty `rel_dir` and a
    // NULL one both belong to the root folder, so r1 and r2 give path "" a count of 2.
    f.sql("INSERT INTO images (id, lr_id, catalog, rel_dir) VALUES (1, 'r1', 'F', ''), (2, 'r2', "
          "'F', NULL), (3, 'b1', 'F', 'b'), (4, 'b2', 'F', 'b'), (5, 'c1', 'F', 'c'), "
          "(6, 'g1', 'G', 'x')");
    // Folder b: one validated fox and one box below the floor; c: only a rejected box.
    f.sql("INSERT INTO detections (image_id, state, validated_species, rtdetr_confidence) VALUES "
          "(3, 'validated', 'Vulpes vulpes', 0.9), (4, 'validated', 'Meles meles', 0.1), "
          "(5, 'rejected', 'Vulpes vulpes', 0.9)");
    f.sql("INSERT INTO source_exclusions (catalog, rel_dir) VALUES ('F', 'a')");
    // The excluded folder counts its whole subtree: a1, ab1 and ab2 make 3. x1 lies in `ab`, which
    // shares only the leading letter with `a`, so matching by bare text prefix would wrongly give
    // 4.
    f.sql("INSERT INTO parked_images (id, lr_id, catalog, rel_dir) VALUES (10, 'a1', 'F', 'a'), "
          "(11, 'ab1', 'F', 'a/b'), (12, 'ab2', 'F', 'a/b/c'), (13, 'x1', 'F', 'ab')");

    // b2 still counts as a photo, but its 0.1 box adds neither to `aphotos` nor its species. The
    // total is 2 + 2 + 1 = 5, without the parked photos.
    EXPECT_EQ(f.get_json("/source/tree?name=F"),
              (json{{"ok", true},
                    {"name", "F"},
                    {"kind", "folder"},
                    {"folders",
                     {{{"path", ""}, {"count", 2}, {"aphotos", 0}, {"species", json::array()}},
                      {{"path", "b"}, {"count", 2}, {"aphotos", 1}, {"species", {"Vulpes vulpes"}}},
                      {{"path", "c"}, {"count", 1}, {"aphotos", 0}, {"species", json::array()}}}},
                    {"total", 5},
                    {"excluded", {{{"path", "a"}, {"photos", 3}}}}}));

    const json empty_folder = {{"ok", true},          {"name", "Nobody"}, {"kind", "folder"},
                               {"folders", json::array()}, {"total", 0},  {"excluded", json::array()}};
    EXPECT_EQ(f.get_json("/source/tree?name=Nobody"), empty_folder)
        << "a name without a row is a folder source";
    // g1 is stored under G, yet folders and total stay empty, and there is no `excluded` key.
    EXPECT_EQ(f.get_json("/source/tree?name=G"),
              (json{{"ok", true}, {"name", "G"}, {"kind", "google"}, {"folders", json::array()},
                    {"total", 0}}));
    // The refusal comes with status 200, which `get_json` checks; only the body tells of it.
    EXPECT_EQ(f.get_json("/source/tree?name=AP"),
              (json{{"ok", false}, {"error", "apple_import_disabled"}}));
    server::set_import_on(f.state(), source::SourceKind::apple, true);
    EXPECT_EQ(f.get_json("/source/tree?name=AP"),
              (json{{"ok", true}, {"name", "AP"}, {"kind", "apple"}, {"folders", json::array()},
                    {"total", 0}}));
    // Plain `get` is used here because `get_json` expects a 200.
    EXPECT_EQ(f.get("/source/tree").status, 400);
}

} // namespace source_tree_test
