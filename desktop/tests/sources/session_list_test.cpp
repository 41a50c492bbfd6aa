// The session list: counts per session under the confidence floor, newest first, per catalog.
#include "desktop/sources/session_list.hpp"

#include "desktop/tests/sources/sources_fixture.hpp"

namespace session_list_test {

using json = nlohmann::json;

json entry(std::int64_t id, const char* catalog, const char* started, int detections, int photos,
           int analyzed) {
    return {{"analyzed", analyzed}, {"catalog", catalog},       {"detections", detections},
            {"id", id},             {"photos", photos},         {"startedAt", started}};
}

TEST(SessionList, CountsIdentifiedBoxesAtTheFloorNewestFirst) {
    sources_fixture::Sources f;
    f.sql("INSERT INTO sessions (id, catalog, source, started_at) VALUES "
          "(1, 'A', 'lr_plugin', '2024-01-01 10:00:00'), (2, 'B', 'folder_scan', "
          "'2024-02-01 10:00:00'), (3, 'A', 'lr_plugin', '2024-03-01 10:00:00')");
    f.sql("INSERT INTO images (id, lr_id, catalog, session_id) VALUES (1, 'p1', 'A', 1), "
          "(2, 'p2', 'A', 1), (3, 'p3', 'A', 3)");
    // Photo 1: one counted box, then a rejected one, one below the floor and one never named;
    // photo 2 only below the floor; photo 3 validated without a detector confidence.
    f.sql("INSERT INTO detections (image_id, session_id, candidates, state, validated_species, "
          "rtdetr_confidence) VALUES (1, 1, '[{\"s\":1}]', 'to_review', NULL, 0.9), "
          "(1, 1, '[{\"s\":1}]', 'rejected', NULL, 0.9), (1, 1, '[{\"s\":1}]', 'to_review', NULL, "
          "0.3), (1, 1, '[]', 'to_review', NULL, 0.9), (2, 1, '[{\"s\":1}]', 'to_review', NULL, "
          "0.3), (3, 3, NULL, 'validated', 'Vulpes vulpes', NULL)");

    const json all = {entry(3, "A", "2024-03-01 10:00:00", 1, 1, 1),
                      entry(2, "B", "2024-02-01 10:00:00", 0, 0, 0),
                      entry(1, "A", "2024-01-01 10:00:00", 1, 1, 2)};
    EXPECT_EQ(f.get_json("/sessions"), (json{{"sessions", all}}));
    EXPECT_EQ(f.get_json("/sessions?catalog="), (json{{"sessions", all}}));
    EXPECT_EQ(f.get_json("/sessions?catalog=A"), (json{{"sessions", {all[0], all[2]}}}));
    EXPECT_EQ(f.get_json("/sessions?catalog=Nobody"), (json{{"sessions", json::array()}}));

    // A lower floor is another cache key: the boxes at 0.3 count at once.
    f.app().settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.2f; });
    const json lowered = f.get_json("/sessions?catalog=A");
    ASSERT_EQ(lowered["sessions"].size(), 2u);
    EXPECT_EQ(lowered["sessions"][1], entry(1, "A", "2024-01-01 10:00:00", 3, 2, 2));
}

// Photo 2 was filed in A's import, then moved with its box to source B: it counts as B's.
TEST(SessionList, APhotoAnotherSourceHoldsNowCountsThereOnly) {
    sources_fixture::Sources f;
    f.sql("INSERT INTO sessions (id, catalog, source, started_at) VALUES "
          "(1, 'A', 'folder_scan', '2024-01-01 10:00:00'), (2, 'B', 'folder_scan', "
          "'2024-02-01 10:00:00')");
    f.sql("INSERT INTO images (id, lr_id, catalog, session_id) VALUES (1, 'p1', 'A', 1), "
          "(2, 'p2', 'B', 1), (3, 'p3', 'B', 2)");
    f.sql("INSERT INTO detections (image_id, session_id, state, validated_species) VALUES "
          "(1, 1, 'validated', 'Vulpes vulpes'), (2, 1, 'validated', 'Lutra lutra'), "
          "(2, 1, 'validated', 'Lutra lutra'), (3, 2, 'validated', 'Ardea alba')");
    EXPECT_EQ(f.get_json("/sessions"), (json{{"sessions",
                                              {entry(2, "B", "2024-02-01 10:00:00", 1, 1, 1),
                                               entry(1, "A", "2024-01-01 10:00:00", 1, 1, 1)}}}));
}

} // namespace session_list_test
