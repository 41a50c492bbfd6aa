// Change journal: revisions, rows and their JSON, removals, mass changes in chunks, the purge
// mark, wake-ups and their coalescing on an injected clock, the threshold change.
#include "core/journal/journal.hpp"

#include "core/database/database_migrations.hpp"
#include "core/tests/support/migrated_template.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

// Runs the journal calls against a fresh migrated in-memory database for each test and checks the
// rows they leave with direct SQL. A recorded photo change raises rev in images and stores the new
// number in a changes row, whose seq is what readers continue from. Writes also send wake-ups to
// subscribers. The wake-up counter and the clock belong to no connection, so they outlast a test:
// the tests compare the counter with a value read just before, and the clock is put back at the
// end.
struct JournalTest : ::testing::Test {
    db::Connection conn;
    void SetUp() override {
        auto opened = testing_support::connect_migrated_memory();
        ASSERT_TRUE(opened) << opened.error().message;
        conn = std::move(*opened);
    }
    // The injected clock refers to a local variable of its test, which is gone by now, so it has
    // to be removed before the next test uses the journal.
    void TearDown() override { journal::set_clock_for_tests({}); }
    // A failed query, an empty result and NULL all give -1, a value that no caller here expects.
    std::int64_t scalar(const std::string& sql) {
        auto r = conn.query(sql);
        EXPECT_TRUE(r) << sql;
        return r && r->row_count() ? r->get_int64(0, 0).value_or(-1) : -1;
    }
};

TEST_F(JournalTest, RecordChangeRaisesTheRevisionAndWritesOneRow) {
    ASSERT_TRUE(
        conn.exec("INSERT INTO images (lr_id, catalog) VALUES ('p1', 'cat'), ('p2', NULL)"));
    const nlohmann::json payload = {{"reason", "test"}};
    auto first = journal::record_change(conn, "p1", journal::analysis_done, &payload);
    auto second = journal::record_change(conn, "p1", journal::detections_changed);
    ASSERT_TRUE(first && second);
    // The call returns the seq of the row it wrote, which the query below uses to find the second
    // change.
    EXPECT_LT(*first, *second);
    EXPECT_EQ(scalar("SELECT rev FROM images WHERE lr_id = 'p1'"), 2);
    // Two changes raised the photo to revision 2, and the later row carries that same number.
    EXPECT_EQ(scalar("SELECT rev FROM changes WHERE seq = " + std::to_string(*second)), 2);

    // An unknown photo records nothing.
    EXPECT_FALSE(journal::record_change(conn, "nope", journal::analysis_done));
    EXPECT_EQ(scalar("SELECT count(*) FROM changes"), 2);

    // By image id and by detection id.
    ASSERT_TRUE(conn.exec("INSERT INTO detections (image_id) VALUES (2)"));
    EXPECT_TRUE(journal::record_change_for_image(conn, 2, journal::location_changed));
    EXPECT_TRUE(journal::record_change_for_detection(conn, 1, journal::detections_changed));
    EXPECT_FALSE(journal::record_change_for_image(conn, 99, journal::location_changed));
    // One change by image id and one by detection id make 2; the failed call for image 99 added
    // nothing.
    EXPECT_EQ(scalar("SELECT rev FROM images WHERE lr_id = 'p2'"), 2);
}

TEST_F(JournalTest, ReadSinceServesTheKeysInOrder) {
    ASSERT_TRUE(conn.exec("INSERT INTO images (lr_id, catalog) VALUES ('p1', 'cat')"));
    const nlohmann::json payload = {{"reason", "threshold"}};
    ASSERT_TRUE(journal::record_change(conn, "p1", journal::detections_changed, &payload));
    ASSERT_TRUE(journal::record_catalog_change(conn, "cat", journal::catalog_linked));
    ASSERT_TRUE(journal::record_reset(conn));
    // A fixed time makes the dumps below comparable. Their text ends at 05:06:07, so the .891 is
    // cut and not rounded up.
    ASSERT_TRUE(conn.exec("UPDATE changes SET changed_at = TIMESTAMP '2026-03-04 05:06:07.891'"));
    // Inserted by SQL after the UPDATE, because record_change takes a parsed JSON value and could
    // not store this broken text.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO changes (lr_id, kind, payload) VALUES ('p1', 'metadata_written', '{bad')"));

    const auto changes = journal::read_since(conn, 0, 10);
    ASSERT_EQ(changes.size(), 4u);
    // nlohmann::json keeps object keys sorted, so the dump has one fixed key order and can be
    // compared as text.
    EXPECT_EQ(journal::to_json(changes[0]).dump(),
              R"({"at":"2026-03-04T05:06:07","catalog":"cat","kind":"detections_changed",)"
              R"("payload":{"reason":"threshold"},"photoId":"p1","rev":1,"seq":1})");
    // A catalog change concerns no single photo: photoId, rev and payload are null, but their keys
    // are still present.
    EXPECT_EQ(journal::to_json(changes[1]).dump(),
              R"({"at":"2026-03-04T05:06:07","catalog":"cat","kind":"catalog_linked",)"
              R"("payload":null,"photoId":null,"rev":null,"seq":2})");
    EXPECT_EQ(journal::to_json(changes[2]).at("kind"), "reset");
    EXPECT_TRUE(journal::to_json(changes[3]).at("payload").is_null()); // not valid JSON

    EXPECT_EQ(journal::read_since(conn, 0, 2).size(), 2u);
    // The starting seq is exclusive: after 2 the first row is 3, and after the last row, 4,
    // nothing is left.
    EXPECT_EQ(journal::read_since(conn, 2, 10).front().seq, 3);
    EXPECT_TRUE(journal::read_since(conn, 4, 10).empty());
}

TEST_F(JournalTest, RemovalOfKeysWithQuotes) {
    ASSERT_TRUE(conn.exec("INSERT INTO images (lr_id, catalog, rev) VALUES ('it''s', 'c', 4), "
                          "('plain', NULL, NULL)"));
    // The last key contains SQL syntax. It has to be compared as an ordinary value, so just the
    // two existing photos come back.
    const std::vector<std::string> ids = {"it's", "plain", "missing", "x') OR TRUE --"};
    auto removed = journal::prepare_removed(conn, ids);
    ASSERT_EQ(removed.size(), 2u);
    // Sorted here because the test does not depend on the order in which prepare_removed returns
    // the photos.
    std::sort(removed.begin(), removed.end(),
              [](const auto& a, const auto& b) { return a.lr_id < b.lr_id; });
    EXPECT_EQ(removed[0].lr_id, "it's");
    EXPECT_EQ(removed[0].catalog, "c");
    // The removal gets the revision after the stored one: 4 becomes 5, and for the other photo
    // NULL counts as 0 and becomes 1.
    EXPECT_EQ(removed[0].rev, 5);
    EXPECT_EQ(removed[1].lr_id, "plain");
    EXPECT_FALSE(removed[1].catalog);
    EXPECT_EQ(removed[1].rev, 1);

    // The order matters: catalog and revision are read while the image rows exist, the rows are
    // deleted, and the removals are then recorded from the prepared values alone.
    ASSERT_TRUE(conn.exec("DELETE FROM images"));
    EXPECT_EQ(journal::record_removed(conn, removed), 2u);
    EXPECT_EQ(scalar("SELECT count(*) FROM changes WHERE kind = 'photo_removed' AND lr_id = "
                     "'it''s' AND rev = 5"),
              1);
}

TEST_F(JournalTest, MassChangeGoesInChunksAndWakesOnce) {
    ASSERT_TRUE(conn.exec(
        "INSERT INTO images (lr_id, catalog) SELECT 'p' || i, 'c' FROM range(1201) t(i)"));
    // The ids 1 to 1201 are those a fresh database gives to the rows just inserted.
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 1; i <= 1201; ++i)
        ids.push_back(i);
    // Subscribed before the write, so that the wake-up is still waiting for this reader
    // afterwards.
    auto reader = journal::subscribe();
    const auto wakes_before = journal::wake_count();
    EXPECT_EQ(journal::record_changes_for_images(conn, ids, journal::analysis_done), 1201u);
    EXPECT_EQ(journal::wake_count(), wakes_before + 1);
    // A zero wait succeeds because the wake-up is already there, and it uses it up, so nothing is
    // pending on the next line.
    EXPECT_TRUE(reader.wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(reader.pending());
    EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE rev = 1"), 1201);
    EXPECT_EQ(scalar("SELECT count(*) FROM changes WHERE kind = 'analysis_done' AND catalog = 'c' "
                     "AND rev = 1"),
              1201);

    // No photo has these ids: nothing is recorded and nobody is woken, so the short wait below
    // runs out.
    const std::vector<std::int64_t> none = {5000, 5001};
    EXPECT_EQ(journal::record_changes_for_images(conn, none, journal::analysis_done), 0u);
    EXPECT_EQ(journal::wake_count(), wakes_before + 1);
    EXPECT_FALSE(reader.wait_for(std::chrono::milliseconds(1)));
}

TEST_F(JournalTest, ChangesByKeyReachPhotosThatHaveDetections) {
    // A photo's detections reference it: raising its revision must not be taken for a removal.
    ASSERT_TRUE(conn.exec("INSERT INTO images (lr_id, catalog) VALUES ('p1', 'cat'), ('p2', NULL)"));
    ASSERT_TRUE(conn.exec("INSERT INTO detections (image_id) VALUES (1), (1), (2)"));
    const std::vector<std::string> keys = {"p1", "p2", "missing"};
    // The function is called with a photo's key to make its payload, so photos recorded by one
    // call can carry different payloads.
    const auto recorded = journal::record_changes_for_lr_ids(
        conn, keys, journal::metadata_written,
        [](const std::string& key) { return nlohmann::json{{"photo", key}}; });
    EXPECT_EQ(recorded, 2u);
    EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE rev = 1"), 2);
    // The expected payload is rebuilt from the row's own lr_id, so a payload stored with the wrong
    // photo would lower the count.
    EXPECT_EQ(scalar("SELECT count(*) FROM changes WHERE kind = 'metadata_written' AND rev = 1 "
                     "AND payload = '{\"photo\":\"' || lr_id || '\"}'"),
              2);
    EXPECT_EQ(scalar("SELECT count(*) FROM detections"), 3);
}

// Lists of several lengths (one, a few with a repeat and an unknown key, more than a chunk):
// every row the writes leave, in seq order, as text.
TEST_F(JournalTest, ChangesForKeysLeaveTheseRows) {
    // The modulo rules mix missing and present values: k3 has no catalog, k4 has no revision and
    // goes to 1, k5 starts at 0 and also goes to 1, and k2 goes from 2 to 3.
    ASSERT_TRUE(conn.exec("INSERT INTO images (lr_id, catalog, rev) SELECT 'k' || i, "
                          "CASE WHEN i % 3 = 0 THEN NULL ELSE 'cat ' || (i % 2) END, "
                          "CASE WHEN i % 4 = 0 THEN NULL ELSE i % 5 END FROM range(700) t(i)"));
    ASSERT_TRUE(conn.exec("INSERT INTO detections (image_id) VALUES (1), (2)"));
    // Only rows after the given seq are joined, which separates one case from those before it. The
    // catalog is coalesced because || with NULL gives NULL, and string_agg would then drop the
    // whole line.
    auto rows_after = [&](std::int64_t seq) {
        auto r = conn.execute(
            "SELECT string_agg(seq || '|' || lr_id || '|' || COALESCE(catalog, '-') || '|' || "
            "kind || '|' || rev || '|' || payload, '\n' ORDER BY seq) FROM changes WHERE seq > ?",
            {seq});
        EXPECT_TRUE(r);
        return r && r->row_count() ? r->get_text(0, 0).value_or("") : std::string("?");
    };
    auto text_md5 = [&](const std::string& text) {
        auto r = conn.execute("SELECT md5(?)", {text});
        return r && r->row_count() ? r->get_text(0, 0).value_or("") : std::string("?");
    };
    // The end is exclusive: 10 and 610 give the 600 keys k10 to k609.
    auto keys_from = [](int from, int to) {
        std::vector<std::string> keys;
        for (int i = from; i < to; ++i)
            keys.push_back("k" + std::to_string(i));
        return keys;
    };
    struct Case {
        std::vector<std::string> keys;
        std::size_t written;
        const char* rows; // the rows' text; for the long list its first and last lines
    };
    // The second list is given as k5, nope, k3, k4, k2, yet its rows are written from k2 to k5, so
    // the order of the keys passed in does not decide the seq. The unknown key takes no number:
    // the rows run from 2 to 5 without a gap.
    const std::vector<Case> cases = {
        {{"k1"}, 1, "1|k1|cat 1|metadata_written|2|{\"photo\":\"k1\",\"é\\\"\":1}"},
        {{"k5", "nope", "k3", "k4", "k2"},
         4,
         "2|k2|cat 0|metadata_written|3|{\"photo\":\"k2\",\"é\\\"\":1}\n"
         "3|k3|-|metadata_written|4|{\"photo\":\"k3\",\"é\\\"\":1}\n"
         "4|k4|cat 0|metadata_written|1|{\"photo\":\"k4\",\"é\\\"\":1}\n"
         "5|k5|cat 1|metadata_written|1|{\"photo\":\"k5\",\"é\\\"\":1}"},
        {keys_from(10, 610),
         600,
         "6|k10|cat 0|metadata_written|1|{\"photo\":\"k10\",\"é\\\"\":1}\n"
         "605|k609|-|metadata_written|5|{\"photo\":\"k609\",\"é\\\"\":1}"},
    };
    std::int64_t seq = 0;
    for (const Case& c : cases) {
        // The payload has a key with a non-ASCII letter and a quote, so the stored text shows
        // whether both survive the writing.
        auto written = journal::write_changes_for_lr_ids(
            conn, c.keys, journal::metadata_written,
            [](const std::string& key) { return nlohmann::json{{"photo", key}, {"é\"", 1}}; });
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(*written, c.written);
        std::string rows = rows_after(seq);
        if (c.written > 4) {
            // Every line in order: the text's digest, as the writes left it before.
            EXPECT_EQ(text_md5(rows), "a4214d68e807aa54feb64a582d7fdee1") << c.keys.size() << " keys";
            // The first part stops before its line break and the second starts with one, so the
            // two lines are joined by exactly one break.
            rows = rows.substr(0, rows.find('\n')) + rows.substr(rows.rfind('\n'));
        }
        EXPECT_EQ(rows, c.rows) << c.keys.size() << " keys";
        // Adding the number written gives the last seq because the numbers have no gaps: 1, then
        // 5, then 605.
        seq += static_cast<std::int64_t>(c.written);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM detections"), 2);
}

TEST_F(JournalTest, HeadAndPurgeMark) {
    struct Case {
        const char* mark; // nullptr: not stored
        std::int64_t purged;
        std::int64_t head;
    };
    // With an empty journal the head is the purge mark, but not below 0, so -5 is reported as the
    // mark while the head stays 0. A leading plus is accepted, and text that is not entirely a
    // number, such as 12x, counts as 0.
    static const Case cases[] = {
        {nullptr, 0, 0}, {"120", 120, 120}, {"-5", -5, 0}, {"12x", 0, 0}, {"+7", 7, 7}, {"", 0, 0},
    };
    for (const auto& c : cases) {
        // Removes the mark of the previous case, so that each case starts without one.
        ASSERT_TRUE(conn.exec("DELETE FROM settings WHERE key = 'changes_purged_upto'"));
        if (c.mark) {
            ASSERT_TRUE(database_migrations::set_setting(conn, "changes_purged_upto", c.mark));
        }
        EXPECT_EQ(journal::purged_upto(conn), c.purged) << (c.mark ? c.mark : "unset");
        EXPECT_EQ(journal::head(conn), c.head) << (c.mark ? c.mark : "unset");
    }
    ASSERT_TRUE(journal::record_reset(conn));
    ASSERT_TRUE(journal::record_reset(conn));
    // The last mark was empty and counts as 0, so the head now comes from the two reset rows.
    EXPECT_EQ(journal::head(conn), 2);
}

TEST_F(JournalTest, HeadOfAnUnreadableJournalIsAnError) {
    // A readable mark is stored on purpose: answering 9 would look plausible and hide that the
    // journal itself could not be read.
    ASSERT_TRUE(database_migrations::set_setting(conn, "changes_purged_upto", "9"));
    ASSERT_TRUE(conn.exec("DROP TABLE changes"));
    const auto head = journal::head(conn);
    ASSERT_FALSE(head.has_value());
    EXPECT_EQ(head.error().code, Errc::database);
    // Just the prefix is compared, since the rest is the database's own message.
    EXPECT_TRUE(head.error().message.starts_with("the change journal could not be read: "))
        << head.error().message;
}

TEST_F(JournalTest, WakeUpsAreCoalescedWithinAScope) {
    // Time moves only where the test adds to this value, in milliseconds, so the windows are exact
    // and nothing sleeps.
    std::uint64_t now = 5'000'000;
    journal::set_clock_for_tests([&] { return now; });
    auto count = [] { return journal::wake_count(); };

    auto base = count();
    journal::notify_written(); // outside any scope: at once
    EXPECT_EQ(count(), base + 1);

    base = count();
    journal::coalesce_wakeups([&] {
        now += 100;
        journal::notify_written(); // 100 ms into the scope: held back
        EXPECT_EQ(count(), base);
        now += 150;
        journal::notify_written(); // 250 ms: at once, and the window restarts
        EXPECT_EQ(count(), base + 1);
        now += 10;
        journal::notify_written(); // held back again
        journal::notify_written();
        EXPECT_EQ(count(), base + 1);
    });
    EXPECT_EQ(count(), base + 2); // exactly one at the end of the scope

    // Nested: the inner scope's pending wake-up is decided by the outer scope's window.
    base = count();
    journal::coalesce_wakeups([&] {
        now += 10;
        journal::coalesce_wakeups([&] {
            now += 300;
            journal::notify_written(); // inner window is 300 ms old: at once
            now += 10;
            journal::notify_written(); // held back in the inner scope
        });
        // The outer scope began 320 ms ago with no wake-up of its own: sent now.
        EXPECT_EQ(count(), base + 2);
        journal::coalesce_wakeups([&] {
            now += 300;
            journal::notify_written();
            now += 1;
            journal::notify_written(); // pending at the inner end...
        });
        // ...and the outer scope's last wake-up is only 301 ms old: sent now.
        EXPECT_EQ(count(), base + 4);
        // The same steps again show that the wake-up sent at the last inner end restarted the
        // outer window: one is sent after 300 ms, and the one left pending goes out at the inner
        // end, 301 ms after that restart.
        journal::coalesce_wakeups([&] {
            now += 300;
            journal::notify_written();
            now += 1;
            journal::notify_written();
        });
    });
    EXPECT_EQ(count(), base + 6); // nothing left pending for the outer end

    base = count();
    journal::coalesce_wakeups([&] {
        now += 10;
        journal::coalesce_wakeups([&] {
            now += 1;
            journal::notify_written(); // pending in the inner scope
        });
        EXPECT_EQ(count(), base); // outer window only 11 ms old: pending in the outer scope
    });
    // One notification was held back by both scopes in turn; it is sent once, when the outermost
    // scope ends.
    EXPECT_EQ(count(), base + 1);
}

TEST_F(JournalTest, ThresholdChangeSelectsTheBandBetweenBothThresholds) {
    // The names say what each photo stands for, and the rows below refer to them by image id, 1 to
    // 8 in this order.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO images (lr_id) VALUES ('in_low'), ('in_mid'), ('at_high'), ('validated'), "
        "('manual'), ('no_candidates'), ('insect'), ('rejected_with_species')"));
    ASSERT_TRUE(conn.exec("INSERT INTO detections (image_id, state, rtdetr_confidence, candidates, "
                          "manual, insect_gated, "
                          "validated_species) VALUES "
                          "(1, 'to_review', 0.4, '[{\"s\":1}]', NULL, NULL, NULL),"
                          "(2, 'to_review', 0.45, '[{\"s\":1}]', false, false, NULL),"
                          "(3, 'to_review', 0.5, '[{\"s\":1}]', NULL, NULL, NULL),"
                          "(4, 'validated', 0.45, '[{\"s\":1}]', NULL, NULL, NULL),"
                          "(5, 'to_review', 0.45, '[{\"s\":1}]', true, NULL, NULL),"
                          "(6, 'to_review', 0.45, '[]', NULL, NULL, NULL),"
                          "(7, 'to_review', 0.45, NULL, NULL, true, NULL),"
                          "(8, 'rejected', 0.45, NULL, NULL, NULL, 'Parus major')"));
    // Both directions must select the same photos. The band includes its lower end and excludes
    // its upper one: 0.4 is in and 0.5 is out, whichever of them is the new threshold.
    for (auto [from, to] : {std::pair{0.5, 0.4}, std::pair{0.4, 0.5}}) {
        const auto before = scalar("SELECT count(*) FROM changes");
        // The four are ids 1, 2, 7 and 8. Validated, manual and empty-candidate detections drop
        // out; the insect and the rejected one with a species count even though their candidates
        // are NULL.
        EXPECT_EQ(journal::journal_threshold_change(conn, from, to), 4u);
        EXPECT_EQ(scalar("SELECT count(*) FROM changes"), before + 4);
    }
    // DISTINCT because each selected photo was journalled twice, once per direction, which also
    // gives the eight rows counted below.
    auto picked = conn.query("SELECT string_agg(DISTINCT lr_id, ',' ORDER BY lr_id) FROM changes");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->get_text(0, 0).value_or(""), "in_low,in_mid,insect,rejected_with_species");
    EXPECT_EQ(scalar("SELECT count(*) FROM changes WHERE payload = '{\"reason\":\"threshold\"}'"),
              8);
}

} // namespace
