// POST "/batch/control": actions, rejections, the cancel echo rules and "start_lr".
#include "desktop/batch/batch_state.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/tests/batch/batch_fixture.hpp"

#include <gtest/gtest.h>

namespace batch_control_test {

using namespace server;
using batch_fixture::Server;

/// Lightroom steps are only counted: the control route's own effects are what is tested here.
struct Control : ::testing::Test {
    Server server;
    int lr_steps = 0;
    void SetUp() override {
        // The starter is set through a free function, not on this server, and the lambda captures
        // the fixture.
        set_lr_step_starter([this](const ServerState&, const server::LightroomScope&,
                                   std::uint64_t) { ++lr_steps; });
    }
    // An empty function removes the hook before the fixture is destroyed; otherwise it would keep
    // a dangling `this`.
    void TearDown() override { set_lr_step_starter({}); }

    // Replaces the whole record first, so a control, halt or restart flag left by an earlier step
    // of the test cannot leak into the next one.
    void running(std::string kind) {
        server.batch([&](BatchState& b) {
            b = BatchState{};
            b.status = BatchStatus::running;
            b.kind = std::move(kind);
        });
    }
    // Without an agent no user-agent header is sent at all, which the cancel rules treat
    // differently from a Lightroom agent.
    Response control(const std::string& body, std::optional<std::string> agent = std::nullopt) {
        return server.post("/batch/control", body, std::move(agent));
    }
};

TEST_F(Control, RejectionsAndUnknownActions) {
    // Action names are case-sensitive. An unknown one is still a well-formed request and answers
    // 200 with "ok" false, while a missing or non-text action is a 422 and broken JSON a 400.
    Response pause = control(R"({"action":"Pause"})");
    EXPECT_EQ(pause.status, 200);
    EXPECT_EQ(pause.body, R"({"error":"unknown action: Pause","ok":false})");
    EXPECT_EQ(control(R"({"scope":"all"})").status, 422);
    EXPECT_EQ(control(R"({"action":5})").status, 422);
    EXPECT_EQ(control("{oops").status, 400);
    // The final `false` leaves out the content type, which alone turns a valid pause into a 415.
    EXPECT_EQ(server.post("/batch/control", R"({"action":"pause"})", std::nullopt, false).status,
              415);
}

TEST_F(Control, PauseResumeAndCancelMoveTheState) {
    Response paused = control(R"({"action":"pause"})");
    nlohmann::json body = Server::body_of(paused);
    EXPECT_EQ(body["ok"], true);
    // Pausing sets only the control word; the status of an idle batch stays "idle".
    EXPECT_EQ(body["batch"]["status"], "idle");
    EXPECT_EQ(body["batch"]["control"], "pause");
    EXPECT_TRUE(body["batch"].contains("chain"));
    EXPECT_EQ(body["queue"], nlohmann::json::array());

    running("rerun");
    control(R"({"action":"pause"})");
    // Halts the batch by hand, to show that resume clears the halt reason as well as the pause.
    server.batch([](BatchState& b) { b.halted = "detector_off"; });
    body = Server::body_of(control(R"({"action":"resume"})"));
    EXPECT_EQ(body["batch"]["status"], "running");
    EXPECT_EQ(body["batch"]["control"], "run");
    EXPECT_EQ(body["batch"]["halted"], "");

    // Cancel takes effect on an idle batch too.
    server.batch([](BatchState& b) { b.status = BatchStatus::idle; });
    body = Server::body_of(control(R"({"action":"cancel"})"));
    EXPECT_EQ(body["batch"]["status"], "cancelled");
    EXPECT_EQ(body["batch"]["control"], "cancel");
}

TEST_F(Control, LightroomEchoIsIgnoredOnceDuringAnotherSourcesBatch) {
    running("folder");
    testing::internal::CaptureStderr();
    // The agent names Lightroom while the active kind is "folder", so the cancel is taken as an
    // echo and only logged. The same body from another agent cancels the batch below.
    control(R"({"action":"cancel"})", "Adobe Lightroom Classic/13");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cancel ignored: LR echo (lightroom=true) while 'folder' is active"),
              std::string::npos)
        << err;
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::running);
    control(R"({"action":"cancel"})", "Mozilla/5.0");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::cancelled);
}

TEST_F(Control, LightroomCancelOpensTheEchoWindowWhichSwallowsOneCancel) {
    running("lr");
    // Read before the request so that the deadline can be bracketed: it must lie between 25
    // seconds after this moment and 25 seconds after the check, even if the clock ticks in
    // between.
    const std::uint64_t before = unix_seconds_now();
    control(R"({"action":"cancel"})");
    const std::uint64_t until = server.app().lr_cancel_until.get();
    EXPECT_GE(until, before + 25);
    EXPECT_LE(until, unix_seconds_now() + 25);

    // The echo window lives on the application, not in the batch record, so it survives this
    // reset. The next cancel falls into it, is swallowed and sets the window back to 0; the one
    // after that works.
    running("google");
    control(R"({"action":"cancel"})");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::running);
    EXPECT_EQ(server.app().lr_cancel_until.get(), 0u);
    control(R"({"action":"cancel"})");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::cancelled);
}

TEST_F(Control, WindDownEchoDuringAPlannedRestart) {
    running("lr");
    // The kind is "lr" here, so the rule about another source's batch cannot apply; the restart
    // flag is what makes this cancel an echo.
    server.batch([](BatchState& b) { b.recycling_lr = true; });
    testing::internal::CaptureStderr();
    control(R"({"action":"cancel"})", "Lightroom");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("LR wind-down echo during planned restart (recycling=true, "
                       "recovering=false)"),
              std::string::npos)
        << err;
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::running);
    // The flag is still set, yet a cancel from another agent goes through.
    control(R"({"action":"cancel"})", "Mozilla/5.0");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::cancelled);
}

TEST_F(Control, LogLineCutsTheUserAgentAndQuotesTheName) {
    server.batch([](BatchState& b) { b.name = "a\"b"; });
    // 100 characters, of which the log keeps the first 60; the check below expects the line to end
    // right after the x's.
    const std::string agent = std::string(60, 'x') + std::string(40, 'y');
    testing::internal::CaptureStderr();
    control(R"({"action":"dequeue","queue_id":7,"scope":"new"})", agent);
    // The literal is split because a hex escape takes every hex digit that follows: joined, the
    // "a" of "agent" would become part of it. The control character makes the log show "?" for the
    // entire agent.
    control(R"({"action":"pause"})", "bad\x01"
                                     "agent");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("action=dequeue scope=Some(\"new\") qid=Some(7) | active=idle/ "
                       "name=\"a\\\"b\" | echoWindow=0 (now="),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("closed) | UA=" + std::string(60, 'x') + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("action=pause scope=None qid=None"), std::string::npos) << err;
    EXPECT_NE(err.find("| UA=?\n"), std::string::npos) << err;
}

TEST_F(Control, DequeueAndClearQueue) {
    // Keep the jobs waiting behind an active batch.
    running("rerun");
    std::vector<std::uint64_t> ids;
    for (const char* name : {"A", "B", "C"})
        ids.push_back(server.state().enqueue_batch("lr", name,
                                                   server::LightroomScope{name, "all", {}, true}));
    // Removing the middle job must leave A and C in their order.
    nlohmann::json body = Server::body_of(
        control(R"({"action":"dequeue","queue_id":)" + std::to_string(ids[1]) + "}"));
    ASSERT_EQ(body["queue"].size(), 2u);
    EXPECT_EQ(body["queue"][0]["id"], ids[0]);
    EXPECT_EQ(body["queue"][1]["id"], ids[2]);
    // Without a queue_id nothing is removed.
    control(R"({"action":"dequeue"})");
    EXPECT_EQ(server.app().work.queue.size(), 2u);
    body = Server::body_of(control(R"({"action":"clear_queue"})"));
    EXPECT_EQ(body["queue"], nlohmann::json::array());
    // Clearing the queue does not touch the batch that is running.
    EXPECT_EQ(body["batch"]["status"], "running");
}

TEST_F(Control, StartLrWithoutACatalogIsRefusedAfterReArmingTheBreaker) {
    // These are globals shared by the whole process, set to a tripped state so that the reset can
    // be seen.
    CLASSIFY_BREAKER_OPEN = true;
    CLASSIFY_TIMEOUTS = 3;
    // A catalog of spaces counts as none, and this server has no reported catalog to fall back on.
    // The breaker is re-armed although the start itself is refused.
    Response refused = control(R"({"action":"start_lr","catalog":"   "})");
    nlohmann::json body = Server::body_of(refused);
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"], "no_catalog");
    EXPECT_FALSE(body["batch"].contains("chain"));
    EXPECT_FALSE(CLASSIFY_BREAKER_OPEN.load());
    EXPECT_EQ(CLASSIFY_TIMEOUTS.load(), 0u);
    EXPECT_NE(server_tests::log_text().find("species identification re-armed on user request"),
              std::string::npos);
    EXPECT_TRUE(server.app().work.queue.empty());
}

TEST_F(Control, StartLrQueuesTheCatalogAsSentAndDispatches) {
    // An active batch keeps the new job in the queue, where it can be inspected.
    running("rerun");
    control(R"({"action":"start_lr","catalog":" Main ","chain":{"id":"k","step":1,"of":2}})");
    // The chain is missing this time, so it plays no part in deciding that two jobs are the same.
    control(R"({"action":"start_lr","catalog":" Main "})"); // same work: not queued twice
    ASSERT_EQ(server.app().work.queue.size(), 1u);
    const QueueEntry& entry = server.app().work.queue.front();
    // The surrounding spaces are kept: blankness is tested, but the name is stored unchanged.
    EXPECT_EQ(entry.source, " Main ");
    EXPECT_EQ(entry.kind, "lr");
    ASSERT_TRUE(entry.chain);
    const auto& job = std::get<server::LightroomScope>(entry.work);
    EXPECT_EQ(job.catalog, " Main ");
    EXPECT_EQ(job.scope, "all");
    // No scope was sent, so "all" is filled in and marked as implicit; the explicit "new" below is
    // not.
    EXPECT_TRUE(job.implicit_scope);
    EXPECT_TRUE(job.selection.nodes.empty());

    // Reported catalog, explicit selection, idle batch: dispatched at once.
    server.batch([](BatchState& b) { b.status = BatchStatus::done; });
    // Drops the waiting " Main " job so that the next request is the only candidate for dispatch.
    server.app().work.queue.clear();
    // Stands in for the catalog the request leaves out.
    server.app().lr_open_catalog.set("Other");
    nlohmann::json body = Server::body_of(
        control(R"({"action":"start_lr","scope":"new","selection":{"nodes":["f:1"]}})"));
    EXPECT_EQ(body["ok"], true);
    EXPECT_EQ(body["queue"], nlohmann::json::array());
    // The count covers the whole test, so it also proves that nothing was started while the
    // earlier batch was active.
    EXPECT_EQ(lr_steps, 1);
    EXPECT_EQ(server.batch([](BatchState& b) { return b.name; }), "Other");
    const auto& running_job = std::get<server::LightroomScope>(*server.app().work.running_work);
    EXPECT_EQ(running_job.scope, "new");
    EXPECT_FALSE(running_job.implicit_scope);
    EXPECT_EQ(running_job.selection.nodes, std::vector<std::string>{"f:1"});
}

} // namespace batch_control_test
