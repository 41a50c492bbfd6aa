// POST "/stacks/apply": the species of one frame go to the other frames of its burst.
#include "desktop/home/stacks/stacks_routes.hpp"

#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/detections/detection_edit_support.hpp"
#include "desktop/tests/home/stacks_support.hpp"

#include <gtest/gtest.h>

namespace stacks_apply_test {

using namespace stacks_tests;
using nlohmann::json;
using Ids = std::map<std::string, std::int64_t>;

// A burst a1..a3 with one magpie box each, a1 validated; a burst b1, b2 with nothing settled;
// a lone frame.
Ids bursts(db::Connection& conn) {
    Ids ids;
    const std::string magpie = testing_support::sample_candidates(1);
    // The 0 keeps shot() from adding a box of its own, so a frame holds exactly the one box added
    // here. The species can go from frame to frame only while those counts match.
    auto frame = [&](const std::string& lr_id, double seconds, testing_support::Columns box) {
        box.emplace_back("candidates", magpie);
        ids[lr_id] = add_detection(conn, shot(conn, lr_id, seconds, 0), std::move(box));
    };
    frame("a1", 1.0, {{"state", "validated"}, {"validated_species", "Pica pica"}});
    frame("a2", 1.2, {});
    frame("a3", 1.4, {});
    frame("b1", 10.0, {});
    frame("b2", 10.2, {});
    frame("lone", 30.0, {{"state", "validated"}, {"validated_species", "Pica pica"}});
    return ids;
}

json apply(Store& store, const std::string& lr_id, int status = 200) {
    auto res = store.post("/stacks/apply", json{{"lr_id", lr_id}}.dump());
    EXPECT_EQ(res.status, status) << lr_id << ": " << res.body;
    return body(res);
}

// The frame that is asked about is the source and is not counted: a1 gives its species to a2 and
// a3, so frames and validated are both 2. The ids are compared as JSON arrays, which also fixes
// their order.
TEST(StacksApply, ValidatesTheOtherFrames) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = bursts(conn); });
    json answer = apply(store, "a1");
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["frames"], 2);
    EXPECT_EQ(answer["validated"], 2);
    EXPECT_EQ(answer["skipped"], 0);
    EXPECT_EQ(answer["affected"], json({ids.at("a2"), ids.at("a3")}));
    ASSERT_EQ(answer["applied"].size(), 1u);
    EXPECT_EQ(answer["applied"][0]["species"], "Pica pica");
    EXPECT_EQ(answer["applied"][0]["ids"], answer["affected"]);
    EXPECT_EQ(detection_edit_tests::column(store, ids.at("a3"), "state"), "validated");

    // A settled frame outside any burst is no error: it answers 200 with zero counts and carries
    // no "applied" list.
    EXPECT_EQ(apply(store, "lone"), json::parse(R"({"affected":[],"frames":0,"ok":true,)"
                                                R"("skipped":0,"validated":0})"));
    // b1 does have a burst, but no box of it is settled, so there is no species to pass on and the
    // request is refused with 400.
    EXPECT_EQ(apply(store, "b1", 400), json::parse(R"({"error":"not_identified"})"));
    EXPECT_EQ(store.post("/stacks/apply", "{}").status, 422);
    EXPECT_EQ(store.post("/stacks/apply", R"({"lr_id":"a1"})", true, false).status, 401);
}

TEST(StacksApply, SkipsFramesWithAnotherCount) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = bursts(conn); });
    // The store really holds one box for a3; the hand-built index claims two. With a1 at 1, a2 at
    // 1 matches and is validated, while a3 at 2 is skipped, which shows that the counts of the
    // pinned index decide. by_lr_id gives the position in stacks, so it has to follow the
    // push_back above.
    auto index = std::make_shared<server::stacks::StackIndex>();
    index->stacks.push_back({{"a1", "a2", "a3"}});
    index->by_lr_id = {{"a1", 0}, {"a2", 0}, {"a3", 0}};
    index->det_counts = {{"a1", 1}, {"a2", 1}, {"a3", 2}};
    pin(store, index);
    json answer = apply(store, "a1");
    EXPECT_EQ(answer["frames"], 2);
    EXPECT_EQ(answer["validated"], 1);
    EXPECT_EQ(answer["skipped"], 1);
    EXPECT_EQ(detection_edit_tests::column(store, ids.at("a3"), "state"), "to_review");
}

TEST(StacksApply, AStoreThatRefusesEveryWriteAnswersASentence) {
    Ids ids;
    Store store([&](db::Connection& conn) { ids = bursts(conn); });
    // Every read still works through the view; no statement can change the boxes.
    browse_tests::alter_table(store.app(), "detections", "RENAME TO detections_gone");
    {
        // The inner scope ends the writer lock before the request is posted, since the route needs
        // the writer for its own attempt.
        auto writer = store.app().db.writer.lock();
        ASSERT_TRUE(writer->exec("CREATE VIEW detections AS SELECT * FROM detections_gone"));
    }
    // Capturing starts after the table swap, so the log holds what the request itself prints.
    testing::internal::CaptureStderr();
    json answer = apply(store, "a1", 500);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, json::parse(R"({"error":"the species could not be saved on the other )"
                                  R"(frames; nothing was changed"})"));
    EXPECT_NE(log.find("[wrenlo] the species could not be saved on the other frames"),
              std::string::npos)
        << log;
    // This reads through the view, so it sees the untouched row: neither of the two other frames
    // may be left half applied.
    EXPECT_EQ(detection_edit_tests::column(store, ids.at("a3"), "state"), "to_review");
}

} // namespace stacks_apply_test
