// A re-run photo's box replacement shares its writer hold and transaction with the photos other
// workers write at the same moment: a neighbour that fails, in its check or inside the group's
// transaction, never takes the photo's new boxes or its journal line with it.
#include "core/db/writer_db.hpp"
#include "core/journal/journal.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/batch/rerun_replace.hpp"

#include "desktop/tests/batch/rerun_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace rerun_replace_group_test {

using namespace server;

/// A neighbour's share of the group that fails in its check (a validation) or in its write.
db::GroupedWrite failing_neighbour(bool in_check, int& journalled) {
    db::GroupedWrite write;
    if (in_check)
        write.check = [](db::Connection&) -> Result<void> {
            return std::unexpected(Error{Errc::invalid_argument, "neighbour refused"});
        };
    write.write = [](db::Connection& conn) -> Result<void> {
        auto failed = conn.execute("INSERT INTO no_such_table VALUES (1)");
        if (!failed) return std::unexpected(failed.error());
        return {};
    };
    write.after_commit = [&journalled](db::Connection&) { ++journalled; };
    // Its note to the group's journal and its resume record go down with it.
    journal::note_change(write, "p1", journal::analysis_done);
    batch_resume::mark_done_with(write, "k", "p1");
    return write;
}

TEST(RerunReplaceGroup, AFailingNeighbourLeavesThePhotoReplacedAndJournalledOnce) {
    for (const bool in_check : {true, false}) {
        SCOPED_TRACE(in_check ? "the neighbour fails its check" : "the neighbour fails inside the transaction");
        rerun_fixture::Rerun f;
        const auto image = f.photo("p0");
        f.photo("p1");
        f.sql("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, state) VALUES "
              "(?, 0.5, 0.5, 0.1, 0.1, 'to_review')",
              {image});
        const std::vector<inference::Detection> fresh{{0, "bird", 0.9f, 0.1f, 0.1f, 0.3f, 0.3f},
                                                      {0, "bird", 0.8f, 0.6f, 0.6f, 0.8f, 0.9f}};
        RerunReplaced replaced;
        const db::GroupedWrite photo = rerun_replace_write("p0", fresh, 0.0f, replaced);
        int neighbour_journalled = 0;
        const db::GroupedWrite neighbour = failing_neighbour(in_check, neighbour_journalled);
        Result<void> photo_outcome, neighbour_outcome;
        const db::WriterDb& writer = f.app().db.writer;
        std::thread first, second;
        {
            // Holding the writer lets both queue, so that they share one group.
            auto held = writer.lock();
            first = std::thread([&] { photo_outcome = writer.write_grouped(photo); });
            while (writer.grouped_waiting() < 1)
                std::this_thread::yield();
            second = std::thread([&] { neighbour_outcome = writer.write_grouped(neighbour); });
            while (writer.grouped_waiting() < 2)
                std::this_thread::yield();
        }
        first.join();
        second.join();
        EXPECT_TRUE(photo_outcome) << photo_outcome.error().message;
        EXPECT_FALSE(neighbour_outcome);
        EXPECT_EQ(neighbour_journalled, 0);
        EXPECT_TRUE(replaced.replaced);
        EXPECT_EQ(replaced.image_id, image);
        EXPECT_EQ(replaced.rows.size(), 2u) << "the fresh boxes are read back to classify";
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE image_id = ?", {image}), 2);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE image_id = ? AND bbox_x = 0.5", {image}), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE lr_id = 'p0' AND kind = 'detections_changed'"), 1);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE lr_id = 'p1'"), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume_done"), 0);
    }
}

TEST(RerunReplaceGroup, APhotoGoneMeanwhileWritesNothing) {
    rerun_fixture::Rerun f;
    const std::vector<inference::Detection> fresh{{0, "bird", 0.9f, 0.1f, 0.1f, 0.3f, 0.3f}};
    RerunReplaced replaced;
    EXPECT_TRUE(f.app().db.writer.write_grouped(rerun_replace_write("gone", fresh, 0.0f, replaced)));
    EXPECT_FALSE(replaced.image_id);
    EXPECT_FALSE(replaced.replaced);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes"), 0);
}

} // namespace rerun_replace_group_test
