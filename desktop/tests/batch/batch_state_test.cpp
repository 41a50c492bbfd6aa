// The batch JSON, the queue JSON, chains, the halt and the identify progress record.
#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/batch_resume.hpp"

#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace batch_state_test {

using namespace server;

// Compares the JSON built from an in-memory WorkQueue and BatchState with exact text, then tries
// the chain parser, halt_batch and the merging of progress reports. Most cases only fill plain
// structs. The halt case needs a migrated database, because halt_batch also updates the
// batch_resume row that the batch points to through resume_key. BatchState::to_json gives the
// batch's own keys, and batch_json adds the chain held in the queue's active_chain. keys_of
// follows the object's iteration order, which nlohmann::json keeps sorted by key.
std::vector<std::string> keys_of(const nlohmann::json& object) {
    std::vector<std::string> keys;
    for (auto it = object.begin(); it != object.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

TEST(BatchState, IdleJsonHasEveryKeyInByteOrder) {
    WorkQueue work;
    const nlohmann::json json = batch_json(work, BatchState{});
    const std::vector<std::string> expected = {
        "active",      "chain",         "control",          "done",
        "halted",      "icloudFetches", "icloudToDownload", "kind",
        "masterReads", "name",          "reason",           "recoveringLr",
        "recyclingLr", "remaining",     "resumedFrom",      "scanTotal",
        "scanned",     "scope",         "selectionNodes",   "sent",
        "skipped",     "sourcePath",    "startedAt",        "status",
        "total",       "waiting"};
    EXPECT_EQ(keys_of(json), expected);
    // The full dump also fixes the idle values: chain, icloudToDownload and waiting are null,
    // while unset texts are empty strings and unset counts are 0.
    EXPECT_EQ(json.dump(),
              R"({"active":false,"chain":null,"control":"run","done":0,"halted":"",)"
              R"("icloudFetches":0,"icloudToDownload":null,"kind":"","masterReads":0,"name":"",)"
              R"("reason":"","recoveringLr":false,"recyclingLr":false,"remaining":0,)"
              R"("resumedFrom":0,"scanTotal":0,"scanned":0,"scope":"","selectionNodes":0,)"
              R"("sent":0,"skipped":0,"sourcePath":"","startedAt":0,"status":"idle","total":0,)"
              R"("waiting":null})");
}

TEST(BatchState, DerivedKeys) {
    BatchState b;
    b.total = 10;
    b.done = 12;
    b.status = BatchStatus::paused;
    b.icloud_waiting = 3;
    b.icloud_to_download = 7;
    b.selection.nodes = {"f:1", "c:2"};
    nlohmann::json json = b.to_json();
    // done (12) is past total (10), so remaining stops at 0 and does not become -2 or wrap round.
    // The last lines of the test cover the normal case, 12 - 2 = 10.
    EXPECT_EQ(json["remaining"], 0);
    // A paused batch still counts as active; the loop below shows that cancelled, done and idle do
    // not.
    EXPECT_EQ(json["active"], true);
    // The JSON gives a word for what the batch waits on, derived from icloud_waiting being 3.
    EXPECT_EQ(json["waiting"], "icloud");
    EXPECT_EQ(json["icloudToDownload"], 7);
    EXPECT_EQ(json["selectionNodes"], 2);
    // The chain lives in the work queue, not in the batch, so to_json alone cannot give it.
    EXPECT_FALSE(json.contains("chain"));
    for (BatchStatus s : {BatchStatus::cancelled, BatchStatus::done, BatchStatus::idle}) {
        b.status = s;
        EXPECT_EQ(b.to_json()["active"], false) << status_word(s);
    }
    b.total = 12;
    b.done = 2;
    EXPECT_EQ(b.to_json()["remaining"], 10);
}

TEST(BatchState, ChainShownOnlyForTheSameKindAndName) {
    WorkQueue work;
    work.active_chain = ActiveChain{"rerun", "Re-analysis", BatchChain{"c1", 2, 3}};
    BatchState b;
    b.kind = "rerun";
    b.name = "Main";
    // The kind matches but "Main" is not "Re-analysis", so the chain belongs to another job and is
    // reported as null. Once the name matches too, step 2 of 3 appears.
    EXPECT_TRUE(batch_json(work, b)["chain"].is_null());
    b.name = "Re-analysis";
    EXPECT_EQ(batch_json(work, b)["chain"].dump(), R"({"id":"c1","of":3,"step":2})");
}

TEST(BatchChain, ValidityAndLenientReading) {
    struct Case {
        const char* body;
        bool kept;
    };
    const std::string id64(64, 'a');
    const std::string id65(65, 'a');
    // A chain is kept when its id is not empty, of lies between 2 and 8, and step lies between 1
    // and of. So 1 of 1, 1 of 9, 0 of 3 and 4 of 3 are dropped, while 1 of 2 is kept. An array is
    // read as well as an object.
    const Case cases[] = {
        {R"({"chain":{"id":"x","step":1,"of":1}})", false},
        {R"({"chain":{"id":"x","step":1,"of":9}})", false},
        {R"({"chain":{"id":"x","step":0,"of":3}})", false},
        {R"({"chain":{"id":"x","step":4,"of":3}})", false},
        {R"({"chain":{"id":"","step":1,"of":3}})", false},
        {R"({"chain":{"step":1,"of":3}})", false},
        {R"({"chain":null})", false},
        {R"({"chain":"x"})", false},
        {R"({})", false},
        {R"({"chain":{"id":"x","step":1,"of":2}})", true},
        {R"({"chain":["x",2,2]})", true},
    };
    // A bad chain gives an empty optional and no exception, so the rest of a request can go on
    // without it.
    for (const Case& c : cases)
        EXPECT_EQ(BatchChain::from_body(nlohmann::json::parse(c.body)).has_value(), c.kept)
            << c.body;
    // An id of 64 characters with step 8 of 8 sits on the upper limits together. Only the id
    // changes afterwards, so the refusal at 65 characters comes from its length.
    nlohmann::json body = {{"chain", {{"id", id64}, {"step", 8}, {"of", 8}}}};
    EXPECT_TRUE(BatchChain::from_body(body));
    body["chain"]["id"] = id65;
    EXPECT_FALSE(BatchChain::from_body(body));
}

TEST(BatchQueue, JsonOfWaitingJobs) {
    WorkQueue work;
    EXPECT_EQ(batch_queue_json(work).dump(), "[]");
    work.queue.push_back(
        QueueEntry{"Main", server::LightroomScope{"Main", "all", {}, true}, std::nullopt, "lr", 3});
    // The scope is not part of the queue JSON, so two jobs with different scope types give objects
    // with the same keys.
    work.queue.push_back(
        QueueEntry{"/p", server::Folder{"/p", "", {}, false}, BatchChain{"k", 1, 2}, "folder", 4});
    EXPECT_EQ(batch_queue_json(work).dump(),
              R"([{"chain":null,"id":3,"kind":"lr","label":"Main"},)"
              R"({"chain":{"id":"k","of":2,"step":1},"id":4,"kind":"folder","label":"/p"}])");
}

TEST(BatchState, HaltKeepsTheFirstReasonAndOnlyPausesARunningBatch) {
    server_tests::MigratedDb db;
    auto created = db.create();
    AppState& app = *created.state.app();
    {
        // The inner block gives the writer back before halt_batch runs, since that call has to
        // update the row created here.
        auto guard = app.db.writer.lock();
        (void)server::begin(guard.conn(), "k1", "rerun", nlohmann::json::object(),
                                          "m", 10, 1000);
    }
    app.work.batch.status = BatchStatus::running;
    // This key ties the batch in memory to the stored row; halt_batch finds the row through it.
    app.work.batch.resume_key = "k1";
    app.work.batch.done = 3;
    halt_batch(created.state, "detector_off", "no detector");
    // By now the batch is paused with "detector_off", so this second reason must not replace the
    // first one, which explains the stop.
    halt_batch(created.state, "species_off", "no species");
    EXPECT_EQ(app.work.batch.status, BatchStatus::paused);
    EXPECT_EQ(app.work.batch.control, BatchControl::pause);
    EXPECT_EQ(app.work.batch.halted, "detector_off");
    {
        // The stored row shows the pause at once, not only when the run ends.
        auto guard = app.db.writer.lock();
        auto row = guard.conn().query("SELECT control FROM batch_resume WHERE key = 'k1'");
        ASSERT_TRUE(row && row->row_count() == 1);
        EXPECT_EQ(row->get_text(0, 0), "pause");
    }
    // A breaker trip with no batch running is still shown in the batch status.
    app.work.batch = BatchState{};
    // A finished batch has nothing to pause: the reason is recorded but the status stays done.
    app.work.batch.status = BatchStatus::done;
    halt_batch(created.state, "ingest_breaker", "source down");
    EXPECT_EQ(app.work.batch.status, BatchStatus::done);
    EXPECT_EQ(app.work.batch.halted, "ingest_breaker");
    EXPECT_EQ(app.work.batch.to_json()["halted"], "ingest_breaker");
}

TEST(ProcessingProgress, AdvanceKeepsTheHighestIndex) {
    ProcessingProgress p;
    p.advance(7, 10, "a.nef", 100);
    // A late report with a lower index: max(7, 5) keeps index at 7 so progress never goes back,
    // while the name and time come from this later call.
    p.advance(5, 12, "b.nef", 101);
    EXPECT_EQ(p.index, 7u);
    EXPECT_EQ(p.total, 12u);
    EXPECT_EQ(p.current, "b.nef");
    EXPECT_EQ(p.at, 101u);
    // server_run says who runs the work, not how far it got, so clear() leaves it set while it
    // resets the counters and the current name.
    p.server_run = true;
    p.clear();
    EXPECT_EQ(p.index, 0u);
    EXPECT_EQ(p.total, 0u);
    EXPECT_EQ(p.at, 0u);
    EXPECT_FALSE(p.current);
    EXPECT_TRUE(p.server_run);
}

} // namespace batch_state_test
