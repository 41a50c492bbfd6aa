// The phone routes' 500 answers: a sentence of the route's own, the database's or a library's
// text in the log only.
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/sync_detection_edit.hpp"
#include "desktop/tests/mobile/sync_fixture.hpp"

#include <stdexcept>

namespace failure_answers_test {

using sync_tests::SyncDesk;

// Words of the database's own failure texts, and the tables' new names.
constexpr const char* LIBRARY_WORDS[] = {"Error:", "LINE",    "Catalog",      "duckdb",
                                         "/tmp",   "_hidden", "the box broke"};

// A 500 is checked from both ends: the body must hold the route's code and message and none of the
// words above, while the captured log must repeat the same message. All checks are EXPECT, so one
// mismatch does not hide the others.
void expect_sentence(const server::Response& answer, const std::string& code,
                     const std::string& message, const std::string& log) {
    EXPECT_EQ(answer.status, 500) << answer.body;
    // The last argument turns parse exceptions off, so a body that is not JSON yields a discarded
    // value here instead of throwing at this line.
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body["error"]["code"], code) << answer.body;
    EXPECT_EQ(body["error"]["message"], message) << answer.body;
    for (const char* word : LIBRARY_WORDS)
        EXPECT_EQ(answer.body.find(word), std::string::npos) << word << " in " << answer.body;
    EXPECT_NE(log.find(message), std::string::npos) << log;
}

TEST(PhoneFailureAnswers, AStoreThatFailsAnswersTheRoutesSentence) {
    struct Case {
        std::string method, target, body, hide, code, message;
    };
    // The devices become a view: the guard still reads them, no statement can change them.
    const Case cases[] = {
        {"POST", "/v1/mobile/unpair", "", "api_clients", "internal",
         "the device could not be unpaired"},
        {"POST", "/v1/mobile/pair", "", "api_clients", "internal",
         "the device could not be paired"},
        {"GET", "/v1/mobile/sync/changes?cursor=", "", "changes", "internal",
         "the changes could not be read"},
    };
    // A fresh desk for each case keeps a renamed table from reaching the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        SyncDesk desk;
        desk.shown_photo("fp:a");
        std::string body = c.body;
        std::string target = c.target;
        // The cursor needs the number of a real change, and that change must be written before the
        // table is renamed. A change numbered 7 makes the target end in "cursor=j.7".
        if (c.hide == "changes")
            target += "j." + std::to_string(desk.change("fp:a", "analysis_done"));
        // The pairing code exists only at run time, so the table of cases leaves this body empty.
        // It is opened before the rename, while the store still works.
        if (c.target == "/v1/mobile/pair") {
            const auto opened = desk.store.app().mobile->new_code(server::unix_seconds_now());
            body = nlohmann::json{{"code", opened.code}, {"deviceName", "Pixel"}}.dump();
        }
        // The new name ends in "_hidden", which is one of the forbidden words, so an answer that
        // quoted this table name would be caught.
        desk.store.sql("ALTER TABLE " + c.hide + " RENAME TO " + c.hide + "_hidden");
        if (c.hide == "api_clients")
            desk.store.sql("CREATE VIEW api_clients AS SELECT * FROM api_clients_hidden");
        // Capturing starts after the setup, so the log holds only what the request itself wrote.
        testing::internal::CaptureStderr();
        auto answer =
            body.empty() ? desk.send(c.method, target) : desk.send(c.method, target, body);
        const std::string log = testing::internal::GetCapturedStderr();
        expect_sentence(answer, c.code, c.message, log);
        // The database's own text is kept for the log.
        EXPECT_NE(log.find("Error"), std::string::npos) << log;
    }
}

// The thrown text contains "the box broke", "/tmp" and "duckdb", three of the forbidden words, so
// passing it on to the phone would fail the check in three ways.
TEST(PhoneFailureAnswers, ACorrectionThatThrowsAnswersTheRoutesSentence) {
    SyncDesk desk;
    const std::int64_t image = desk.photo("fp:a");
    const std::int64_t box = desk.detection(image);
    server::before_apply_for_tests = [](std::int64_t) {
        throw std::runtime_error("the box broke at /tmp/wrenlo.duckdb");
    };
    testing::internal::CaptureStderr();
    // The expected state matches the one the new box has, so the request does not rest on a stale
    // view of it.
    auto answer = desk.send("PATCH", "/v1/mobile/sync/detections/" + std::to_string(box),
                            R"({"state":"rejected","expected":{"state":"to_review"}})");
    const std::string log = testing::internal::GetCapturedStderr();
    // The hook is global to the process and has to be emptied before later tests send corrections.
    server::before_apply_for_tests = nullptr;
    expect_sentence(answer, "internal", "the correction could not be applied", log);
    EXPECT_NE(log.find("the box broke at /tmp/wrenlo.duckdb"), std::string::npos) << log;
    // The rejection left no trace: the box still waits for review, with the other three fields
    // unset.
    EXPECT_EQ(desk.detection_state(box), "to_review/-/-/-");
}

} // namespace failure_answers_test
