// A detection whose candidates text is not JSON is left out of both home snapshots (one log
// line) instead of failing them.
#include "desktop/home/home_index/home_index.hpp"
#include "desktop/home/home_index/stats_facts.hpp"

#include "desktop/tests/home/home_store.hpp"

#include <gtest/gtest.h>

namespace malformed_json_test {
using namespace server::home_index;
using testing_support::add_detection;
using testing_support::add_photo;

TEST(HomeSnapshots, MalformedCandidatesRowIsSkipped) {
    auto conn = home_store::migrated_store();
    const auto photo = add_photo(conn, {{"lr_id", "a"}, {"catalog", "Main"}, {"country", "Kenya"}});
    const std::string good =
        "[{\"label\":\"Pica pica\",\"taxonomy\":{\"class\":\"Aves\",\"genus\":\"Pica\","
        "\"species\":\"pica\"}}]";
    struct Case {
        const char* name;
        testing_support::Columns columns;
    };
    // The second row has good candidates, so only its candidates_geo text can get it left out.
    // Each text column is thus tried by itself.
    const Case bad[] = {
        {"cut candidates", {{"state", "to_review"}, {"candidates", "[{\"label\":"}}},
        {"empty geo list text", {{"state", "to_review"}, {"candidates", good}, {"candidates_geo", ""}}},
    };
    // The sound row shares its photo with the bad ones. The counts of 1 below therefore show that
    // a bad row goes alone, without taking the photo or its other detections along.
    add_detection(conn, photo, {{"state", "to_review"}, {"candidates", good}});
    for (const Case& c : bad) add_detection(conn, photo, c.columns);

    // The build must succeed with the bad rows present; a plain row count could not tell a skipped
    // row from a failed build.
    auto facts = StatsFacts::build_with(conn, 1, 2);
    ASSERT_TRUE(facts) << facts.error().message;
    EXPECT_EQ(facts->row_count(), 1u);

    // The index is built by a separate call from the same store, so skipping in the facts proves
    // nothing for it.
    auto index = HomeIndex::build(conn, 1);
    ASSERT_TRUE(index) << index.error().message;
    EXPECT_EQ(index->photo_count(), 1u);
    EXPECT_EQ(index->detection_count(), 1u);
}

} // namespace malformed_json_test
