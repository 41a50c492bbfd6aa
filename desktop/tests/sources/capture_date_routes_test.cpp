// The capture-date routes: refusals, the answer and its undo, the follow-up, the all-or-nothing
// change over many chunks, and the facts.
#include "desktop/sources/capture_date_routes.hpp"

#include "desktop/tests/sources/sources_fixture.hpp"

namespace capture_date_routes_test {

using json = nlohmann::json;

// gtest builds a new fixture for each test, so every test starts from the same three photos: two
// dated, one undated, each with one detection.
class CaptureDates : public ::testing::Test {
protected:
    void SetUp() override {
        // The original date and the manual flag are left unset, so dates() shows "a" as
        // a=2024-05-06T07:08:09/-/false.
        f.sql("INSERT INTO images (lr_id, catalog, captured_at) VALUES "
              "('a', 'F', '2024-05-06 07:08:09'), ('b', 'F', '2024-05-07 08:00:00'), "
              "('undated', 'F', NULL)");
        // A filled candidates_geo marks a ranking still in place; the tests count the NULLs to see
        // which detections were reset.
        f.sql("INSERT INTO detections (image_id, candidates_geo) SELECT id, '[1]' FROM images");
    }
    server::Response post(const json& body) { return f.post("/capture-date", body.dump()); }
    // Puts the date columns of all photos in one string, so a single comparison shows whether
    // anything changed. The COALESCE calls matter: NULL joined with || gives NULL, and string_agg
    // would then leave that photo out. The sort by lr_id keeps two snapshots comparable.
    std::string dates() {
        auto rows = f.sql("SELECT string_agg(lr_id || '=' || COALESCE(strftime(captured_at, "
                          "'%Y-%m-%dT%H:%M:%S'), '-') || '/' || COALESCE(strftime("
                          "captured_at_original, '%Y-%m-%dT%H:%M:%S'), '-') || '/' || "
                          "COALESCE(captured_at_manual, FALSE), ' ' ORDER BY lr_id) FROM images");
        return rows.get_text(0, 0).value_or("");
    }
    std::int64_t journal_rows() {
        return f.count("SELECT COUNT(*) FROM changes WHERE kind = 'capture_date_changed'");
    }
    bool data_changed_sent() {
        for (const server::UIEvent& event : f.sent_events())
            if (std::holds_alternative<server::DataChanged>(event)) return true;
        return false;
    }
    sources_fixture::Sources f;
};

TEST_F(CaptureDates, RefusalsAnswer400AndChangeNothing) {
    struct Case {
        json body;
        const char* code;
    };
    // Exactly one action must be named. "revert": false counts as no action, so the third body is
    // refused like the fourth. The last shift is one second above the largest accepted one,
    // 316224000, which is 3,660 days of 86,400 seconds.
    const Case cases[] = {
        {{{"lrIds", {"a"}}, {"set", "2020-01-01"}, {"revert", true}}, "one_of_set_shift_revert_restore"},
        {{{"lrIds", {"a"}}, {"set", "2020-01-01"}, {"shiftSeconds", 60}}, "one_of_set_shift_revert_restore"},
        {{{"lrIds", {"a"}}, {"revert", false}}, "one_of_set_shift_revert_restore"},
        {{{"lrIds", {"a"}}}, "one_of_set_shift_revert_restore"},
        {{{"set", "2020-01-01"}}, "no_photos"},
        {{{"lrIds", {"a"}}, {"set", "   "}}, "invalid_date"},
        {{{"lrIds", {"a"}}, {"set", "yesterday-ish"}}, "invalid_date"},
        {{{"lrIds", {"a"}}, {"shiftSeconds", 0}}, "invalid_shift"},
        {{{"lrIds", {"a"}}, {"shiftSeconds", 316224001}}, "invalid_shift"},
    };
    const std::string before = dates();
    for (const Case& c : cases) {
        const server::Response answer = post(c.body);
        EXPECT_EQ(answer.status, 400) << c.body.dump();
        EXPECT_EQ(json::parse(answer.body), (json{{"ok", false}, {"error", c.code}})) << c.body.dump();
    }
    EXPECT_EQ(dates(), before);
    EXPECT_EQ(journal_rows(), 0);
    // 422 is for a body of the wrong shape, here a text where a list belongs; 400 is for a
    // well-formed body with a refused value.
    EXPECT_EQ(post({{"lrIds", "a"}, {"set", "2020-01-01"}}).status, 422);
    EXPECT_EQ(post({{"restore", {{{"capturedAt", nullptr}, {"manual", true}}}}}).status, 422)
        << "a snapshot without its id";
}

TEST_F(CaptureDates, SetAnswersPreviousAndRestoringItUndoesExactly) {
    const std::string before = dates();
    // "gone" matches no photo and is counted as skipped. The spaces around the date are dropped,
    // and "revert": false beside "set" does not count as a second action.
    const json set = json::parse(
        post({{"lrIds", {"a", "undated", "gone"}}, {"set", " 2020-01-02 03:04:05 "},
              {"revert", false}})
            .body);
    // "previous" lists just the photos written, with null for a date that was not there, so it
    // holds what an exact undo needs.
    EXPECT_EQ(set, (json{{"ok", true},
                         {"written", 2},
                         {"skipped", 1},
                         {"previous",
                          {{{"lrId", "a"}, {"capturedAt", "2024-05-06T07:08:09"}, {"original", nullptr}, {"manual", false}},
                           {{"lrId", "undated"}, {"capturedAt", nullptr}, {"original", nullptr}, {"manual", false}}}}}));
    EXPECT_EQ(journal_rows(), 2);
    EXPECT_TRUE(data_changed_sent());

    // The page sends "previous" back as "restore"; "lrIds" and "set" are then ignored.
    const json undo = json::parse(
        post({{"restore", set["previous"]}, {"set", "1999-01-01"}, {"lrIds", {"b"}}}).body);
    EXPECT_EQ(undo["written"], 2);
    // Had "set" been obeyed, "b" would now read 1999. The text also covers the original date and
    // the manual flag, so the undo has to clear both.
    EXPECT_EQ(dates(), before);

    // The largest accepted shift: it takes "b" from 2024-05-07 08:00:00 to 2034-05-15 08:00:00.
    const json shifted = json::parse(post({{"lrIds", {"b", "undated"}}, {"shiftSeconds", 316224000}}).body);
    EXPECT_EQ(shifted["written"], 1);
    EXPECT_EQ(shifted["skipped"], 1) << "an undated photo is not shifted";
}

TEST_F(CaptureDates, RevertOfUncorrectedPhotosWritesNothingButTellsThePage) {
    // Neither photo has an original date to go back to, so both are skipped and "previous" is an
    // empty list, not null.
    const json answer = json::parse(post({{"lrIds", {"a", "b"}}, {"revert", true}}).body);
    EXPECT_EQ(answer, (json{{"ok", true}, {"written", 0}, {"skipped", 2}, {"previous", json::array()}}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE candidates_geo IS NULL"), 0);
    EXPECT_EQ(journal_rows(), 0);
    EXPECT_TRUE(data_changed_sent());
}

TEST_F(CaptureDates, AFailingChunkChangesNoPhotoAtAll) {
    // 1,201 photos in three chunks; the one in the third chunk sits so close to the last
    // representable time that a ten-year shift overflows there.
    f.sql("INSERT INTO images (lr_id, catalog, captured_at) SELECT 'm' || lpad(i::VARCHAR, 4, "
          "'0'), 'F', CASE WHEN i = 1100 THEN TIMESTAMP '294246-01-01 00:00:00' ELSE "
          "TIMESTAMP '2024-01-01 00:00:00' END FROM range(1201) t(i)");
    f.sql("INSERT INTO detections (image_id, candidates_geo) SELECT id, '[1]' FROM images WHERE "
          "lr_id LIKE 'm%'");
    std::vector<std::string> ids;
    // Must give the same ids as the SQL above: 7 becomes m0007 in both. An id that differs would
    // match no photo, and without m1100 nothing would overflow.
    for (int i = 0; i < 1201; ++i)
        ids.push_back(fmt::format("m{:04}", i));
    const std::string before = dates();

    testing::internal::CaptureStderr();
    const server::Response answer = post({{"lrIds", ids}, {"shiftSeconds", 316224000}});
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500) << answer.body;
    // The route's sentence; the library's text is in the log.
    EXPECT_EQ(json::parse(answer.body, nullptr, false),
              (json{{"ok", false},
                    {"error", "The capture dates could not be changed: Wrenlo's library refused "
                              "the change. No photo was changed."}}));
    EXPECT_NE(log.find("timestamp range"), std::string::npos) << log;
    // When the third chunk fails, the earlier ones may already have been written, so dates,
    // rankings and journal all have to be rolled back together.
    EXPECT_EQ(dates(), before);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE candidates_geo IS NULL"), 0);
    EXPECT_EQ(journal_rows(), 0);
}

TEST_F(CaptureDates, RankingResetTakesTheChangedPhotosOnly) {
    std::vector<std::int64_t> image_ids;
    {
        // The writer stays locked for the call and is released at the end of the block, before the
        // counts below run.
        auto writer = f.app().db.writer.lock();
        const std::vector<std::string> ids{"a", "gone"};
        auto reset = server::reset_date_ranking(*writer, ids);
        ASSERT_TRUE(reset) << reset.error().message;
        image_ids = *reset;
    }
    EXPECT_EQ(image_ids, (std::vector<std::int64_t>{f.count("SELECT id FROM images WHERE lr_id = 'a'")}));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections d JOIN images i ON i.id = d.image_id "
                      "WHERE d.candidates_geo IS NULL AND i.lr_id = 'a'"),
              1);
    // One NULL in the whole table, and it belongs to "a": "b" and "undated" keep their rankings.
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM detections WHERE candidates_geo IS NULL"), 1);
}

TEST_F(CaptureDates, FactsOfTheSelection) {
    ASSERT_EQ(post({{"lrIds", {"a"}}, {"set", "2020-01-01 00:00:00"}}).status, 200);
    EXPECT_EQ(f.post_json("/capture-date/facts", {{"lrIds", {"a"}}}),
              (json{{"ok", true},
                    {"facts",
                     {{"count", 1}, {"dated", 1}, {"manual", 1}, {"first", "2020-01-01T00:00:00"},
                      {"last", "2020-01-01T00:00:00"}, {"original", "2024-05-06T07:08:09"}}}}));
    // An empty selection is no error here, unlike in the route that changes dates: the counts are
    // zero and the dates null.
    EXPECT_EQ(f.post_json("/capture-date/facts", json::object()),
              (json{{"ok", true},
                    {"facts",
                     {{"count", 0}, {"dated", 0}, {"manual", 0}, {"first", nullptr},
                      {"last", nullptr}, {"original", nullptr}}}}));
}

TEST_F(CaptureDates, AnUnreadableStoreAnswersTheRoutesSentence) {
    // Every connection of the pool the facts are read on sees the photos as a view without
    // their columns.
    std::vector<db::ReadGuard> readers;
    // Each guard is kept while the next is taken, so the pool has to hand out a different
    // connection each time.
    for (std::size_t i = 0; i < f.app().db.interactive_pool.size(); ++i) {
        readers.push_back(f.app().db.interactive_pool.lock());
        // DuckDB looks in the temporary schema first, so this view hides the real table on that
        // connection alone.
        ASSERT_TRUE(readers.back()->exec("CREATE TEMP VIEW images AS SELECT 1 AS gone"));
    }
    // Frees the connections; the route needs one of them to answer.
    readers.clear();
    testing::internal::CaptureStderr();
    const server::Response answer = f.post("/capture-date/facts", R"({"lrIds":["a"]})");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(json::parse(answer.body, nullptr, false),
              (json{{"ok", false},
                    {"error", "The capture dates could not be read: Wrenlo's library could not be "
                              "read. Try again."}}));
    EXPECT_NE(log.find("Binder Error"), std::string::npos) << log;
}

} // namespace capture_date_routes_test
