// A store that fails under the detection routes: each answers its own sentence, the
// database's text goes to the log only.
#include "desktop/tests/browse/renamed_column.hpp"
#include "desktop/tests/detections/detections_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>

namespace {

using testing_support::add_detection;
using testing_support::add_photo;

// Words of the database's own failure texts, and the table's new name.
constexpr std::array<const char*, 7> LIBRARY_WORDS = {
    "Error:", "LINE", "CAST", "Catalog", "duckdb", "detections_gone", "/"};

// One photo with one box, its detections table renamed under the running state.
class DetectionStoreFailure : public testing::Test {
protected:
    // The seeding callback runs while `store` is being constructed and keeps the new box's id in
    // `detection`. The rename follows in the body, because the callback still needs the table
    // under its usual name.
    DetectionStoreFailure()
        : store([this](db::Connection& conn) {
              // The tests address this photo by its lr_id "a", in the bodies sent to
              // /images/no-detections and /detections/manual.
              const std::int64_t photo = add_photo(conn, {{"lr_id", "a"}});
              detection = add_detection(conn, photo, {{"state", "to_review"}});
          }) {
        // From here on a statement that names `detections` fails in the database's catalog lookup,
        // until a test creates a view under the freed name.
        browse_tests::alter_table(store.app(), "detections", "RENAME TO detections_gone");
    }

    // A POST whose write fails: its answer (status 500) and a line the log must hold.
    struct WriteCase {
        // `answer` is compared with the whole body, byte for byte, while `logged` only has to
        // occur somewhere in the captured log. The prefixes end in ": ", so the database's own
        // text after them is left open.
        std::string target, body, answer, logged;
    };

    // The caller must first have put the store into a state where writes fail. The cases share one
    // store, and a write that got through could change what the next case meets.
    void expect_failed_writes(std::span<const WriteCase> cases) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(c.target + " " + c.body);
            testing::internal::CaptureStderr();
            auto res = store.post(c.target, c.body);
            const std::string log = testing::internal::GetCapturedStderr();
            EXPECT_EQ(res.status, 500);
            EXPECT_EQ(res.body, c.answer);
            // The single "/" among the words means that no file path can pass in an answer. The
            // exact comparison above fixes the text, and this loop also catches an expected answer
            // that itself contains such a word.
            for (const char* word : LIBRARY_WORDS)
                EXPECT_EQ(res.body.find(word), std::string::npos) << word << " in " << res.body;
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }

    // Must stay declared before `store`: members are initialised in declaration order, so the
    // other way round this 0 would overwrite the id the seeding callback had just assigned.
    std::int64_t detection = 0;
    detections_tests::Store store;
};

// Here the table is simply missing, so a route already fails at its first read of it, even
// batch-form, which is meant to write.
TEST_F(DetectionStoreFailure, AnswersTheRoutesSentenceWithoutTheDatabaseText) {
    const std::string id = std::to_string(detection);
    struct Case {
        std::string method, target, body;
        int status;
        std::string answer;
    };
    // Shared by the four GET cases: the `fields` variant asked for makes no difference to the
    // sentence.
    const std::string list = R"({"error":"the detections could not be read"})";
    const Case cases[] = {
        {"GET", "/detections?limit=10", "", 500, list},
        {"GET", "/detections?limit=10&fields=tree", "", 500, list},
        {"GET", "/detections?fields=queue", "", 500, list},
        {"GET", "/detections?fields=triage", "", 500, list},
        {"POST", "/images/no-detections", R"({"ids":["a"]})", 500,
         R"({"error":"the photos without detections could not be read"})"},
        {"POST", "/detections/batch-form", R"({"detectionIds":[)" + id + R"(],"form":null})", 500,
         R"({"error":"the detections could not be read","ok":false})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        testing::internal::CaptureStderr();
        auto res = store.send(c.method, c.target, c.body);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.body, c.answer);
        for (const char* word : LIBRARY_WORDS)
            EXPECT_EQ(res.body.find(word), std::string::npos) << word << " in " << res.body;
        // The technical text is not lost: it is in the log.
        EXPECT_NE(log.find("Catalog Error"), std::string::npos) << log;
    }
}

// With reads working again, a request gets past its lookups and fails only at the write, which has
// a sentence of its own for each route.
TEST_F(DetectionStoreFailure, AWriteThatFailsAnswersTheRoutesSentence) {
    // The detections become a view: every read still works, no statement can change them.
    {
        // The inner block releases the writer before the requests are sent; a route that needs it
        // would otherwise wait on this test's own lock.
        auto writer = store.app().db.writer.lock();
        ASSERT_TRUE(writer->exec("CREATE VIEW detections AS SELECT * FROM detections_gone"));
    }
    const std::string id = std::to_string(detection);
    const WriteCase cases[] = {
        {"/detections/" + id + "/validate", R"({"state":"rejected"})",
         R"({"error":"the validation could not be stored"})", "[wrenlo] validation not stored: "},
        {"/detections/" + id + "/bbox",
         R"({"bbox_x":0.1,"bbox_y":0.1,"bbox_w":0.3,"bbox_h":0.3})",
         R"({"error":"the box could not be saved","ok":false})",
         "[wrenlo] the box could not be saved: "},
        {"/detections/manual",
         R"({"lr_id":"a","bbox_x":0.1,"bbox_y":0.1,"bbox_w":0.3,"bbox_h":0.3})",
         R"({"error":"the box could not be added","ok":false})",
         "[wrenlo] the box could not be added: "},
        {"/detections/" + id + "/delete", "{}", R"({"error":"the box could not be deleted"})",
         "[wrenlo] the box could not be deleted: "},
    };
    expect_failed_writes(cases);
}

TEST_F(DetectionStoreFailure, ABatchThatWritesNothingAnswersTheRoutesSentence) {
    // A confirmed box (a form needs one), then a store that refuses every change.
    {
        auto writer = store.app().db.writer.lock();
        // Without a WHERE this changes the one seeded box, from to_review to validated. It names
        // the renamed table because the view made next accepts no update.
        ASSERT_TRUE(writer->exec("UPDATE detections_gone SET state = 'validated', "
                                 "validated_species = 'Parus major'"));
        ASSERT_TRUE(writer->exec("CREATE VIEW detections AS SELECT * FROM detections_gone"));
    }
    const std::string id = std::to_string(detection);
    // The batch-form body is the one the missing-table test sends. There the answer says the
    // detections could not be read; here the read succeeds through the view, so the sentence is
    // about saving. Its log line also differs from its answer, whereas batch-validate logs the
    // sentence it answers.
    const WriteCase cases[] = {
        {"/detections/batch-validate",
         R"({"detection_ids":[)" + id + R"(],"species":"Pica pica","state":"validated"})",
         R"({"error":"the boxes could not be saved; nothing was changed"})",
         "[wrenlo] the boxes could not be saved; nothing was changed: "},
        {"/detections/batch-validate", R"({"detection_ids":[)" + id + R"(],"reopen":true})",
         R"({"error":"the boxes could not be saved; nothing was changed"})",
         "[wrenlo] the boxes could not be saved; nothing was changed: "},
        {"/detections/batch-form", R"({"detectionIds":[)" + id + R"(],"form":null})",
         R"({"error":"the forms could not be saved; nothing was changed"})",
         "[wrenlo] detection form not stored: "},
    };
    expect_failed_writes(cases);
}

} // namespace
