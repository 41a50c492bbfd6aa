// A re-run photo's box replacement shares its writer hold and transaction with the photos other
// workers write at the same moment: a neighbour that fails, in its check or inside the group's
// transaction, never takes the photo's new boxes or its journal line with it.
#include "core/db/writer_db.hpp"
#include "core/journal/journal.hpp"
#include "desktop/batch/batch_resume.hpp"
#include "desktop/ingest/rerun_replace.hpp"
#include "desktop/rerun/rerun.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/tests/rerun/rerun_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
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
    server::mark_done_with(write, "k", "p1");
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
        bool queued = false;
        {
            // Holding the writer lets both queue, so that they share one group.
            auto held = writer.lock();
            first = std::thread([&] { photo_outcome = writer.write_grouped(photo); });
            if (testing_support::wait_until([&] { return writer.grouped_waiting() == 1; })) {
                second = std::thread([&] { neighbour_outcome = writer.write_grouped(neighbour); });
                queued = testing_support::wait_until([&] { return writer.grouped_waiting() == 2; });
            }
        }
        first.join();
        if (second.joinable()) second.join();
        ASSERT_TRUE(queued) << "the photo and its neighbour never queued for one group";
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

TEST(RerunReplaceGroup, PhotosReplacedTogetherKeepWhatEachKeepsAlone) {
    rerun_fixture::Rerun f;
    const auto kept_user = f.photo("kept");
    const auto refused = f.photo("refused");
    const auto plain = f.photo("plain");
    const auto untouched = f.photo("untouched");
    // A box the user validated and a zone the user deleted each hold a fresh box off its photo.
    f.sql("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, state) VALUES "
          "(?, 0.1, 0.1, 0.2, 0.2, 'validated'), (?, 0.6, 0.6, 0.1, 0.1, 'to_review')",
          {kept_user, plain});
    f.sql("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, bbox_h) VALUES "
          "('refused', 0.6, 0.6, 0.2, 0.3)");
    const std::vector<inference::Detection> fresh{{0, "bird", 0.9f, 0.1f, 0.1f, 0.3f, 0.3f},
                                                  {0, "bird", 0.8f, 0.6f, 0.6f, 0.8f, 0.9f}};
    struct Case {
        std::string lr_id;
        std::optional<std::int64_t> image;
        std::vector<float> kept_x; ///< bbox_x of the photo's boxes afterwards, in id order
    };
    const std::vector<Case> cases{{"kept", kept_user, {0.1f, 0.6f}},
                                  {"gone", std::nullopt, {}},
                                  {"refused", refused, {0.1f}},
                                  {"plain", plain, {0.1f, 0.6f}}};
    std::vector<RerunReplaced> replaced(cases.size());
    std::vector<db::PostedWrite> posted;
    const db::WriterDb& writer = f.app().db.writer;
    {
        // Holding the writer lets every photo queue, so that they share one group.
        auto held = writer.lock();
        for (std::size_t i = 0; i < cases.size(); ++i)
            posted.push_back(writer.post_grouped(
                rerun_replace_write(cases[i].lr_id, fresh, 0.0f, replaced[i])));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].lr_id);
        const Result<void> outcome = posted[i].wait();
        ASSERT_TRUE(outcome) << outcome.error().message;
        EXPECT_EQ(replaced[i].image_id, cases[i].image);
        if (!cases[i].image) continue;
        EXPECT_TRUE(replaced[i].replaced);
        auto rows = f.app().db.writer.lock()->execute(
            "SELECT bbox_x, analyzed_at IS NOT NULL FROM detections d JOIN images i ON "
            "i.id = d.image_id WHERE i.lr_id = ? ORDER BY d.id",
            {cases[i].lr_id});
        ASSERT_TRUE(rows);
        std::vector<float> xs;
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            xs.push_back(float(rows->get_double(r, 0).value_or(-1)));
            EXPECT_EQ(rows->get_bool(r, 1), true) << "stamped analysed";
        }
        EXPECT_EQ(xs, cases[i].kept_x);
    }
    EXPECT_EQ(f.count("SELECT COUNT(DISTINCT analyzed_at) FROM images WHERE analyzed_at IS NOT "
                      "NULL"),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE id = ? AND analyzed_at IS NULL",
                      {untouched}),
              1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM changes WHERE kind = 'detections_changed'"), 3);
}

/// A library where every way a re-run can meet a photo is present; the fresh boxes of each.
struct OracleBed {
    rerun_fixture::Rerun f;
    std::vector<std::string> lr_ids{"kept", "plain", "bad", "gone", "refused", "manual", "empty"};

    OracleBed() {
        const auto kept = f.photo("kept");
        const auto plain = f.photo("plain");
        const auto bad = f.photo("bad");
        f.photo("refused");
        const auto manual = f.photo("manual");
        f.photo("empty");
        // Validated, named by the user while still to review (kept, and classified again), drawn
        // by hand, and plain automatic boxes that a re-run replaces.
        f.sql("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, state, "
              "animal_class, rtdetr_confidence, validated_species, manual) VALUES "
              "(?, 0.1, 0.1, 0.2, 0.2, 'validated', 'bird', 0.9, 'Parus major', NULL), "
              "(?, 0.4, 0.4, 0.1, 0.1, 'to_review', 'bird', 0.7, 'Parus major', NULL), "
              "(?, 0.6, 0.6, 0.1, 0.1, 'to_review', 'bird', 0.6, NULL, NULL), "
              "(?, 0.6, 0.6, 0.1, 0.1, 'to_review', 'bird', 0.6, NULL, NULL), "
              "(?, 0.6, 0.6, 0.2, 0.2, 'to_review', 'bird', NULL, NULL, TRUE)",
              {kept, kept, plain, bad, manual});
        f.sql("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, bbox_h) VALUES "
              "('refused', 0.6, 0.6, 0.2, 0.3)");
    }

    /// The detector's boxes of photo `lr_id`: one below the confidence floor, and for "bad" a
    /// class name the database refuses, so that its write fails.
    static std::vector<inference::Detection> fresh(const std::string& lr_id) {
        if (lr_id == "empty") return {};
        const std::string name = lr_id == "bad" ? std::string("bi\xff\xferd") : "bird";
        return {{0, name, 0.9f, 0.1f, 0.1f, 0.3f, 0.3f},
                {0, "mammal", 0.8f, 0.6f, 0.6f, 0.8f, 0.9f},
                {0, "bird", 0.2f, 0.35f, 0.05f, 0.45f, 0.15f}};
    }

    /// Every stored box, column by column (the creation time aside), in id order.
    std::vector<std::vector<db::Value>> boxes() {
        auto rows = f.sql("SELECT * EXCLUDE (created_at) FROM detections ORDER BY id");
        std::vector<std::vector<db::Value>> out(rows.row_count());
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            for (std::size_t c = 0; c < rows.column_count(); ++c)
                out[r].push_back(rows.at(r, c));
        return out;
    }
    /// The first column of `sql`'s rows, as text.
    std::vector<std::string> texts(std::string_view sql) {
        auto rows = f.sql(sql);
        std::vector<std::string> out;
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            out.push_back(rows.get_text(r, 0).value_or(""));
        return out;
    }
    std::vector<std::string> stamped() {
        return texts("SELECT lr_id FROM images WHERE analyzed_at IS NOT NULL ORDER BY lr_id");
    }
    std::vector<std::string> journalled() {
        return texts("SELECT lr_id FROM changes WHERE kind = 'detections_changed' ORDER BY lr_id");
    }
};

std::vector<std::int64_t> ids_of(const std::vector<RerunBoxRow>& rows) {
    std::vector<std::int64_t> ids;
    for (const RerunBoxRow& row : rows)
        ids.push_back(row.id);
    return ids;
}

TEST(RerunReplaceGroup, AGroupStoresTheRowsOfPhotosReplacedOneByOne) {
    constexpr float floor = 0.5f;
    // One photo at a time, each in its own transaction, the boxes to classify read back.
    OracleBed alone;
    std::map<std::string, std::vector<std::int64_t>> alone_rows;
    for (const std::string& lr_id : alone.lr_ids) {
        auto guard = alone.f.app().db.writer.lock();
        auto image = guard->execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
        ASSERT_TRUE(image);
        if (image->row_count() == 0) continue;
        const std::int64_t id = image->get_int64(0, 0).value();
        const auto fresh = OracleBed::fresh(lr_id);
        const bool written = rerun_replace_detections(guard.conn(), id, fresh).has_value();
        EXPECT_EQ(written, lr_id != "bad") << lr_id;
        if (written && !fresh.empty())
            alone_rows[lr_id] = ids_of(rerun_rows_to_classify(guard.conn(), id, floor));
    }

    // The same photos as one group of the writer.
    OracleBed grouped;
    std::vector<std::vector<inference::Detection>> fresh;
    for (const std::string& lr_id : grouped.lr_ids)
        fresh.push_back(OracleBed::fresh(lr_id));
    std::vector<RerunReplaced> replaced(grouped.lr_ids.size());
    std::vector<db::PostedWrite> posted;
    const db::WriterDb& writer = grouped.f.app().db.writer;
    {
        auto held = writer.lock();
        for (std::size_t i = 0; i < grouped.lr_ids.size(); ++i)
            posted.push_back(writer.post_grouped(
                rerun_replace_write(grouped.lr_ids[i], fresh[i], floor, replaced[i])));
    }
    for (std::size_t i = 0; i < grouped.lr_ids.size(); ++i) {
        const std::string& lr_id = grouped.lr_ids[i];
        SCOPED_TRACE(lr_id);
        const Result<void> outcome = posted[i].wait();
        EXPECT_EQ(outcome.has_value(), lr_id != "bad");
        EXPECT_EQ(replaced[i].replaced, lr_id != "bad" && lr_id != "gone");
        EXPECT_EQ(replaced[i].error.has_value(), lr_id == "bad");
        const auto expected = alone_rows.find(lr_id);
        EXPECT_EQ(ids_of(replaced[i].rows),
                  expected == alone_rows.end() ? std::vector<std::int64_t>{} : expected->second);
    }
    EXPECT_EQ(grouped.boxes(), alone.boxes());
    EXPECT_EQ(grouped.stamped(), alone.stamped());
    EXPECT_EQ(grouped.journalled(), alone.journalled());
    EXPECT_EQ(alone_rows.at("kept").size(), 2u) << "the named box to review, the fresh one above the floor";
}

/// Groups of photos in one store (50 of them write more boxes than one statement takes): photo i
/// of a group gets i % 4 fresh boxes (none, one or several), and every third one a box the user
/// validated, which holds off the fresh box over it.
struct SizedBed {
    rerun_fixture::Rerun f;
    std::vector<std::string> lr_ids;

    /// Adds a group of `n` photos; `lr_ids` names them from then on.
    void add(std::size_t n) {
        const std::string group = "g" + std::to_string(++groups_) + "-";
        lr_ids.clear();
        for (std::size_t i = 0; i < n; ++i) {
            lr_ids.push_back(group + "p" + std::to_string(100 + i));
            const auto id = f.photo(lr_ids.back());
            f.sql("INSERT INTO detections (image_id, bbox_x, bbox_y, bbox_w, bbox_h, state, "
                  "animal_class, rtdetr_confidence) VALUES (?, 0.7, 0.7, 0.1, 0.1, ?, 'bird', 0.6)",
                  {id, i % 3 == 0 ? "validated" : "to_review"});
        }
    }

    static std::vector<inference::Detection> fresh(std::size_t i) {
        std::vector<inference::Detection> boxes;
        for (std::size_t b = 0; b < i % 4; ++b) {
            const float x = 0.05f + 0.2f * float(b);
            boxes.push_back({0, b % 2 ? "mammal" : "bird", 0.9f - 0.1f * float(b), x, x, x + 0.1f,
                             x + 0.1f});
        }
        return boxes;
    }

    std::vector<std::vector<db::Value>> rows(std::string_view sql) {
        auto found = f.sql(sql);
        std::vector<std::vector<db::Value>> out(found.row_count());
        for (std::size_t r = 0; r < found.row_count(); ++r)
            for (std::size_t c = 0; c < found.column_count(); ++c)
                out[r].push_back(found.at(r, c));
        return out;
    }
    /// What a replacement writes: the boxes, the photos' stamps and revisions, the journal.
    std::vector<std::vector<db::Value>> boxes() {
        return rows("SELECT * EXCLUDE (created_at) FROM detections ORDER BY id");
    }
    std::vector<std::vector<db::Value>> images() {
        return rows("SELECT id, lr_id, analyzed_at IS NOT NULL, rev FROM images ORDER BY id");
    }
    std::vector<std::vector<db::Value>> changes() {
        return rows("SELECT seq, lr_id, catalog, kind, rev, payload FROM changes ORDER BY seq");
    }

private:
    int groups_ = 0;
};

TEST(RerunReplaceGroup, GroupsOfEverySizeStoreTheRowsOfPhotosReplacedOneByOne) {
    constexpr float floor = 0.5f;
    // Two stores for all sizes: each size adds its group to both, so the stores stay alike and
    // the comparison covers every row either holds.
    SizedBed alone;
    SizedBed grouped;
    for (const std::size_t n : {1u, 2u, 3u, 5u, 8u, 9u, 17u, 50u}) {
        SCOPED_TRACE(n);
        alone.add(n);
        std::vector<std::vector<std::int64_t>> alone_rows(n);
        for (std::size_t i = 0; i < n; ++i) {
            auto guard = alone.f.app().db.writer.lock();
            auto image = guard->execute("SELECT id FROM images WHERE lr_id = ?", {alone.lr_ids[i]});
            ASSERT_TRUE(image && image->row_count() == 1);
            const std::int64_t id = image->get_int64(0, 0).value();
            const auto fresh = SizedBed::fresh(i);
            ASSERT_TRUE(rerun_replace_detections(guard.conn(), id, fresh));
            if (!fresh.empty()) alone_rows[i] = ids_of(rerun_rows_to_classify(guard.conn(), id, floor));
        }

        grouped.add(n);
        std::vector<std::vector<inference::Detection>> fresh;
        for (std::size_t i = 0; i < n; ++i)
            fresh.push_back(SizedBed::fresh(i));
        std::vector<RerunReplaced> replaced(n);
        std::vector<db::PostedWrite> posted;
        const db::WriterDb& writer = grouped.f.app().db.writer;
        {
            auto held = writer.lock();
            for (std::size_t i = 0; i < n; ++i)
                posted.push_back(writer.post_grouped(
                    rerun_replace_write(grouped.lr_ids[i], fresh[i], floor, replaced[i])));
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Result<void> outcome = posted[i].wait();
            ASSERT_TRUE(outcome) << outcome.error().message;
            EXPECT_TRUE(replaced[i].replaced) << i;
            EXPECT_EQ(ids_of(replaced[i].rows), alone_rows[i]) << i;
        }
        EXPECT_EQ(grouped.boxes(), alone.boxes());
        EXPECT_EQ(grouped.images(), alone.images());
        EXPECT_EQ(grouped.changes(), alone.changes());
    }
}

} // namespace rerun_replace_group_test
