// Analysis runs: opening, the control word through the application's batch, actions, expiry.
#include "desktop/v1/analysis_runs.hpp"

#include "desktop/tests/v1/partner_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>

namespace analysis_runs_test {

using partner_tests::Partner;

// Passing false for exceptions makes a body that is not JSON come back as a discarded value
// instead of a thrown parse error.
nlohmann::json body_of(const server::Response& answer) {
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// Opens a run and returns its id for the other tests to build paths with. It uses EXPECT because
// ASSERT cannot be used in a function that returns a value. A refused open is therefore recorded
// as a failure, and the caller goes on with an empty id.
std::string opened(const Partner& partner, const std::string& body = "") {
    auto answer = partner.send("POST", "/v1/analysis/runs", body);
    EXPECT_EQ(answer.status, 201) << answer.body;
    return body_of(answer).value("runId", "");
}

// Moves the runs' clock forward for one test.
struct ClockAhead {
    // The clock is a function giving microseconds since the epoch. It still follows the system
    // clock, only shifted, and holds its own copy of the offset.
    explicit ClockAhead(std::chrono::seconds ahead) {
        server::set_run_clock([ahead] {
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       (std::chrono::system_clock::now() + ahead).time_since_epoch())
                .count();
        });
    }
    // Takes the replacement clock out again at the end of the block. The clock is set through a
    // free function, not on a Partner, so a leftover offset would reach later tests.
    ~ClockAhead() { server::set_run_clock({}); }
};

TEST(AnalysisRuns, OpenReadsTheOptionalBody) {
    Partner partner;
    struct Case {
        std::string body;
        int status;
        std::string expected; ///< the answer without its run id, or the error code
    };
    // A body of nothing but blanks counts as no body and takes the defaults. That includes the
    // form feed, which JSON itself does not accept as whitespace. The text null is a body, though,
    // and is refused. Unknown keys such as "extra" pass, while a total of the wrong type does not.
    const Case cases[] = {
        {"", 201,
         R"({"catalog":null,"client":"havrel","control":"run","done":0,"state":"active","total":null})"},
        {" \t\r\n\f", 201,
         R"({"catalog":null,"client":"havrel","control":"run","done":0,"state":"active","total":null})"},
        {"{}", 201,
         R"({"catalog":null,"client":"havrel","control":"run","done":0,"state":"active","total":null})"},
        {R"({"client":"other","catalog":"Trips","total":12,"extra":1})", 201,
         R"({"catalog":"Trips","client":"other","control":"run","done":0,"state":"active","total":12})"},
        {"null", 400, "bad_json"},
        {"{", 400, "bad_json"},
        {R"({"total":"many"})", 400, "bad_json"},
    };
    for (const Case& c : cases) {
        auto answer = partner.send("POST", "/v1/analysis/runs", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body << ": " << answer.body;
        auto body = body_of(answer);
        if (c.status != 201) {
            EXPECT_EQ(body["error"]["code"], c.expected) << c.body;
            continue;
        }
        // The order is read from the raw text, because a parsed nlohmann::json object sorts its
        // keys and would hide a wrong order.
        EXPECT_EQ(partner_tests::key_order(answer.body),
                  (std::vector<std::string>{"catalog", "client", "control", "done", "runId",
                                            "state", "total"}));
        const std::string id = body["runId"];
        EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
        // The id differs from run to run, so it is checked by its form and then removed before the
        // exact comparison. The dump lists keys alphabetically, which is why the expected strings
        // do too.
        body.erase("runId");
        EXPECT_EQ(body.dump(), c.expected) << c.body;
    }
    EXPECT_NE(opened(partner), opened(partner));
}

TEST(AnalysisRuns, AStoreThatFailsAnswersTheRoutesSentence) {
    Partner partner;
    // The runs become a view: no run can be added.
    partner.sql("ALTER TABLE api_runs RENAME TO api_runs_hidden");
    // The view keeps the name readable with the same columns, so the failure comes from the insert
    // and not from a missing table.
    partner.sql("CREATE VIEW api_runs AS SELECT * FROM api_runs_hidden");
    testing::internal::CaptureStderr();
    auto answer = partner.send("POST", "/v1/analysis/runs", "");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":{"code":"run_not_created","details":null,)"
                           R"("message":"the analysis run could not be created"}})");
    // The database's own reason goes to the log only, after the colon, while the body carries null
    // details. The search stops at the colon because the text after it belongs to the database.
    EXPECT_NE(log.find("[wrenlo] the analysis run could not be created: "), std::string::npos)
        << log;
}

TEST(AnalysisRuns, ActionsFollowTheStoredStates) {
    Partner partner;
    const std::string id = opened(partner);
    struct Step {
        std::string action;
        int status;
        std::string state; ///< shown state, or the error code
        std::string control;
    };
    // The steps run in order on one run, so each starts from the state the previous one left.
    // Repeating pause changes nothing, and "Pause" is refused because action names are
    // case-sensitive. After finish the run stays done: resume and cancel still answer 200 but no
    // longer move it.
    const Step steps[] = {
        {"resume", 200, "active", "run"},  {"pause", 200, "paused", "pause"},
        {"pause", 200, "paused", "pause"}, {"Pause", 400, "unknown_action", ""},
        {"resume", 200, "active", "run"},  {"finish", 200, "done", "cancel"},
        {"resume", 200, "done", "cancel"}, {"cancel", 200, "done", "cancel"},
    };
    for (const Step& s : steps) {
        auto answer = partner.send("POST", "/v1/analysis/runs/" + id + "/" + s.action, "");
        EXPECT_EQ(answer.status, s.status) << s.action << ": " << answer.body;
        auto body = body_of(answer);
        if (s.status != 200) {
            EXPECT_EQ(body["error"]["code"], s.state);
            EXPECT_EQ(body["error"]["message"], "pause, resume, cancel or finish");
            continue;
        }
        EXPECT_EQ(body["state"], s.state) << s.action;
        EXPECT_EQ(body["control"], s.control) << s.action;
    }
    // The first run is already done and ignores cancel, so a fresh active one is needed to reach
    // "cancelled".
    const std::string other = opened(partner);
    EXPECT_EQ(body_of(partner.send("POST", "/v1/analysis/runs/" + other + "/cancel", ""))["state"],
              "cancelled");
    for (const char* target :
         {"/v1/analysis/runs/0000000000000000", "/v1/analysis/runs/0000000000000000/pause"}) {
        // The unknown id is tried on both routes: a POST for the action and a GET for the run
        // itself.
        auto answer = std::string(target).ends_with("pause") ? partner.send("POST", target, "")
                                                             : partner.get(target);
        EXPECT_EQ(answer.status, 404) << target;
        EXPECT_EQ(answer.body, R"({"error":{"code":"run_not_found","details":null,)"
                               R"("message":"no run with this id"}})");
    }
    // Two runs were opened here, so asking for an unknown id added no row.
    EXPECT_EQ(partner.rows("SELECT COUNT(*) FROM api_runs"), (std::vector<std::string>{"[2]"}));
}

TEST(AnalysisRuns, TheApplicationBatchMakesActiveRunsWait) {
    Partner partner;
    const std::string active = opened(partner);
    const std::string paused = opened(partner);
    partner.send("POST", "/v1/analysis/runs/" + paused + "/pause", "");
    // Writes the application's batch status directly, under the mutex that guards it. No real
    // batch is started.
    const auto set_batch = [&](server::BatchStatus status) {
        std::lock_guard lock(partner.app().work.batch_mutex);
        partner.app().work.batch.status = status;
    };
    // A paused batch holds runs back just as a running one does. A run the partner paused itself
    // keeps showing "paused", so its own state comes before the batch's.
    for (auto status : {server::BatchStatus::running, server::BatchStatus::paused}) {
        set_batch(status);
        auto run = partner.get_json("/v1/analysis/runs/" + active);
        EXPECT_EQ(run["state"], "waiting");
        EXPECT_EQ(run["control"], "pause");
        EXPECT_EQ(partner.get_json("/v1/analysis/runs/" + paused)["state"], "paused");
    }
    set_batch(server::BatchStatus::done);
    EXPECT_EQ(partner.get_json("/v1/analysis/runs/" + active)["control"], "run");
    // "waiting" is worked out when a run is read and is not written to the table. That is why the
    // active run went back to "run" as soon as the batch was done, with nothing to restore.
    EXPECT_EQ(partner.rows("SELECT DISTINCT state FROM api_runs ORDER BY state"),
              (std::vector<std::string>{R"(["active"])", R"(["paused"])"}));
}

TEST(AnalysisRuns, IdleRunsExpireAndSignsOfLifeKeepThemAlive) {
    Partner partner;
    const std::string idle = opened(partner);
    const std::string kept = opened(partner);
    {
        // Reading a run counts as a sign of life. This GET at +300 s is the only thing that sets
        // the kept run apart from the idle one.
        ClockAhead later(std::chrono::seconds(300));
        EXPECT_EQ(partner.get_json("/v1/analysis/runs/" + kept)["state"], "active");
    }
    {
        ClockAhead later(std::chrono::seconds(601));
        auto run = partner.get_json("/v1/analysis/runs/" + idle);
        EXPECT_EQ(run["state"], "expired");
        EXPECT_EQ(run["control"], "cancel");
        // Seen at +300 s, the other one is 301 s idle here.
        EXPECT_EQ(partner.get_json("/v1/analysis/runs/" + kept)["state"], "active");
        // Resume answers an expired run but does not revive it.
        auto resumed = partner.send("POST", "/v1/analysis/runs/" + idle + "/resume", "");
        EXPECT_EQ(body_of(resumed)["state"], "expired");
    }
    // The real clock is back, by which the run is only moments old. It still shows "expired", so
    // expiry is stored once found and does not depend on the clock afterwards.
    EXPECT_EQ(partner.get_json("/v1/analysis/runs/" + idle)["state"], "expired");
}

} // namespace analysis_runs_test
