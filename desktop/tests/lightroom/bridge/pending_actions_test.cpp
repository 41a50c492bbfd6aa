// The plug-in's work channel: the poll in both modes, re-sends and parking, acknowledgements,
// live marks, the page's push, the keyword report and the exit path.
#include "desktop/lightroom/reported_facts.hpp"
#include "desktop/keywords/pending_actions.hpp"

#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/lightroom/action_queue.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/delivery_seams.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_parking.hpp"
#include "desktop/keywords/pending_keywords_rebuild.hpp"
#include "desktop/server/run_events.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>

namespace pending_actions_test {

using json = nlohmann::json;
using server::PendingAction;

// Evaluated at start-up so that the test home is there before a fixture is built; the name is not
// used again.
[[maybe_unused]] const std::filesystem::path& home = server_tests::test_home();

/// A full state over a migrated store, served on a free loopback port.
struct Served {
    // First member, so it is destroyed last: the server below works on this store's state until it
    // has stopped.
    ingest_fixture::Store store;
    std::unique_ptr<server::HttpServer> server;
    std::uint16_t port = 0;

    Served() {
        server_tests::test_token();
        auto started = served_store::start_on_free_port(store.state());
        EXPECT_TRUE(started) << started.error().message;
        // A failed start has been reported by the check above, which does not leave the
        // constructor. The guard keeps the empty result from being dereferenced and leaves port at
        // 0.
        if (started) {
            server = std::move(*started);
            port = server->port();
        }
    }
    ~Served() {
        // Stops the handlers before the members they use are destroyed.
        if (server) server->stop();
    }
    fake_plugin::FakePlugin plugin(bool token = true) const {
        return fake_plugin::FakePlugin(port, token);
    }
    const server::ServerState& state() const { return store.state(); }
    // Copies the queue under its mutex, so a test can look through the result while server threads
    // go on pushing and polling.
    std::vector<PendingAction> queued() const {
        std::lock_guard lock(store.app().pending_mutex);
        return {store.app().pending_actions.begin(), store.app().pending_actions.end()};
    }
};

PendingAction write_kw(std::string lr_id, std::vector<std::string> keywords = {"Root", "Bird"}) {
    return PendingAction::WriteKeywords{std::move(lr_id), std::move(keywords)};
}

// The root comes before the keywords here so that the keywords can have a default, whereas the
// record itself takes the keywords first.
PendingAction remove_kw(std::string lr_id, std::string root,
                        std::vector<std::string> keywords = {"Old"}) {
    return PendingAction::RemoveKeywords{std::move(lr_id), std::move(keywords), std::move(root)};
}

// Calls the handler directly with no wait, so it returns at once. With ack set the actions carry
// an ack_id and stay in flight until settled; without it they count as delivered once handed over.
json poll(const server::ServerState& state, bool ack) {
    server::PendingActionsQuery query;
    query.wait = 0;
    if (ack) query.ack = 1;
    return server::handle_pending_actions(state, query);
}

server::AckBody ack_body(std::vector<std::uint64_t> ids, std::vector<std::uint64_t> missing = {},
                         std::optional<std::string> catalog = std::nullopt) {
    return server::AckBody{std::move(ids), std::move(missing), std::move(catalog)};
}

// A confirmed delivery leaves one such row in the changes journal, so this count tells whether a
// write was recorded as done.
std::int64_t metadata_written_count(const ingest_fixture::Store& store, const std::string& lr_id) {
    return store.count("SELECT COUNT(*) FROM changes WHERE kind = 'metadata_written' AND lr_id = ?",
                       {lr_id});
}

TEST(PendingActionsPoll, AnswersAtOnceWithAnEmptyQueueAndNeedsTheToken) {
    Served served;
    auto answer = served.plugin().get("/pending-actions?wait=0");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"actions":[]})");
    EXPECT_EQ(served.plugin(false).get("/pending-actions?wait=0").status, 401);
    // ack=true is not a number: refused by the query reader, nothing handed over.
    served.state().push_action(write_kw("p"));
    EXPECT_EQ(served.plugin().get("/pending-actions?ack=true").status, 400);
    // The refused poll must not have taken the action off the queue, or it would be lost with no
    // answer to carry it.
    EXPECT_EQ(served.queued().size(), 1u);
}

TEST(PendingActionsPoll, LongPollWakesOnAPush) {
    Served served;
    auto plugin = served.plugin();
    // The poll runs on its own thread because it blocks. The client is declared before the future,
    // so it is still alive when the future's destructor waits for that thread.
    auto waiting = std::async(std::launch::async,
                              [&plugin] { return plugin.get("/pending-actions?wait=600"); });
    // Whether the push comes before or during the wait, the poll hands the action over.
    auto pushed = plugin.post("/pending-action", "application/json", R"({"type":"sync_metadata"})");
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    EXPECT_EQ(json::parse(pushed.body), json::parse(R"({"ok":true})"));
    // 30 seconds is well under the 60 a poll may wait. A poll that merely ran out of time would
    // therefore fail this check, and only one woken by the push or finding it queued passes.
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the long poll was not woken by the push";
    auto answer = waiting.get();
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"actions":[{"type":"sync_metadata"}]})");
}

TEST(PendingActionsPoll, LongestWaitIsSixtySecondsOnTheClock) {
    Served served;
    // The test's clock: the poll's wait is recorded and lasts until the test ends it.
    std::promise<std::chrono::seconds> asked;
    // This promise is the test's hold on the poll: the request stays blocked inside the clock
    // until the value is set.
    std::promise<void> elapsed;
    auto done = elapsed.get_future().share();
    // The hook stands in for the real wait. It reports the length asked for and then blocks. A
    // second wait in the same request would throw, since a promise can be set once.
    server::long_poll_clock_for_tests = [&](std::chrono::seconds wait) {
        asked.set_value(wait);
        done.wait();
        return false; // the time ran out without a push
    };
    auto plugin = served.plugin();
    auto waiting = std::async(std::launch::async,
                              [&plugin] { return plugin.get("/pending-actions?wait=600"); });
    // The request asked for 600 seconds and the server waits 60. Reading the future also makes
    // sure that the poll has reached its wait before it is released.
    EXPECT_EQ(asked.get_future().get(), std::chrono::seconds(60));
    elapsed.set_value();
    auto answer = waiting.get();
    // Reset after the answer has arrived, when no request is inside the hook any more. It refers
    // to locals of this test, so leaving it installed would break later polls.
    server::long_poll_clock_for_tests = nullptr;
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"actions":[]})");
}

TEST(PendingActionsPoll, EscapesBracesInsideStrings) {
    Served served;
    served.state().push_action(write_kw("p", {"a{b}"}));
    auto answer = served.plugin().get("/pending-actions");
    // The raw text is searched, because parsing the body would turn the escapes back into braces
    // and hide the difference.
    EXPECT_NE(answer.body.find(R"(a\u007bb\u007d)"), std::string::npos) << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/json");
}

TEST(PendingActionsPush, RefusesServerOnlyKinds) {
    Served served;
    // One action is queued beforehand, so the size check after the loop shows both that nothing
    // was added and that nothing was lost.
    served.state().push_action(PendingAction::SyncCollections{});
    // These are all well-formed actions, so they get past the reader and are turned down for their
    // kind. That is why the answer is a 200 with ok false, while the unknown or missing type
    // further down is a 422.
    const std::vector<std::string> refused = {
        R"({"type":"write_fields","lr_id":"p"})",
        R"({"type":"remove_keywords","lr_id":"p","keywords":[]})",
        R"({"type":"dump_keywords","lr_id":"p"})",
        R"({"type":"write_location","lr_id":"p"})",
        R"({"type":"dump_selection"})",
    };
    for (const std::string& body : refused) {
        testing::internal::CaptureStderr();
        auto answer = served.plugin().post("/pending-action", "application/json", body);
        // Ends the capture before the first ASSERT. An early return with the capture still open
        // would disturb the next test that captures.
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ(answer.status, 200) << body;
        EXPECT_EQ(json::parse(answer.body), json::parse(R"({"ok":false,"error":"action_not_allowed"})"))
            << body;
        EXPECT_NE(err.find("[wrenlo] /pending-action refusé : action réservée au serveur"),
                  std::string::npos) << body;
    }
    EXPECT_EQ(served.queued().size(), 1u);
    EXPECT_EQ(served.plugin().post("/pending-action", "application/json", R"({"type":"nope"})").status,
              422);
    EXPECT_EQ(served.plugin().post("/pending-action", "application/json", R"({"lr_id":"p"})").status,
              422);
}

TEST(PendingActionsPush, HiresGoesFirstWithTheScreenPriority) {
    Served served;
    // This size is what a hires request that names no size of its own falls back to.
    served.store.app().settings.with([](server::ServerSettings& s) { s.thumbnail_size = 1200; });
    // Queued first and yet last in the end, because hires requests are put at the front.
    served.state().push_action(PendingAction::SyncMetadata{});
    auto plugin = served.plugin();
    ASSERT_EQ(plugin.post("/pending-action", "application/json",
                          R"({"type":"request_hires","lr_id":"a","size":0,"prio":"background"})")
                  .status,
              200);
    // Pushed after a and found ahead of it, so the order is b, a, sync_metadata: each new hires
    // request goes in front of the earlier ones.
    ASSERT_EQ(plugin.post("/pending-action", "application/json",
                          R"({"type":"request_hires","lr_id":"b","size":800})")
                  .status,
              200);
    auto queued = served.queued();
    ASSERT_EQ(queued.size(), 3u);
    const auto* first = queued[0].get<PendingAction::RequestHires>();
    const auto* second = queued[1].get<PendingAction::RequestHires>();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->lr_id, "b");
    EXPECT_EQ(first->size, 800u);
    EXPECT_EQ(second->lr_id, "a");
    // The request said size 0 and prio background. The size is replaced by the thumbnail setting,
    // 1200, and the prio is raised to screen, whereas b keeps its own 800.
    EXPECT_EQ(second->size, 1200u);
    EXPECT_EQ(second->prio, server::HiresPrio::screen);
}

TEST(PendingActionsPush, OpenInLrIsLoggedWithItsCounts) {
    Served served;
    // Three actions wait already. The log must report them as 3, a count that leaves the new
    // action out, although the queue then holds 4.
    for (int i = 0; i < 3; ++i) served.state().push_action(PendingAction::SyncMetadata{});
    // The list of ids is empty, so the photo named by lr_id alone is counted and the log says 1
    // photo.
    auto answer = served.plugin().post("/pending-action", "application/json",
                                       R"({"type":"open_in_lr","lr_id":"x7","lr_ids":[]})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(server_tests::log_text().find("[open-in-lr] selection queued for the plug-in "
                                            "(lr_id=x7, 1 photo(s)), 3 action(s) already pending"),
              std::string::npos);
    EXPECT_EQ(served.queued().size(), 4u);
}

TEST(PendingActionsAck, UnconfirmedDeliveryIsSentFiveTimesThenParked) {
    Served served;
    // Parking looks the photo's catalog up in this row, which is where the 'Cat' of the parked row
    // comes from.
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('unacked-1', 'Cat')");
    served.state().push_action(write_kw("unacked-1"));
    auto plugin = served.plugin();
    // A set, so that five entries at the end prove five different ids: each re-send gets a new
    // ack_id.
    std::set<std::uint64_t> ack_ids;
    // Each poll without an acknowledgement in between sends the same action again, up to five
    // deliveries.
    for (int send = 1; send <= 5; ++send) {
        testing::internal::CaptureStderr();
        auto polled = plugin.poll(true);
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(polled.status, 200) << polled.body;
        json answer = json::parse(polled.body);
        ASSERT_EQ(answer["actions"].size(), 1u) << "send " << send << ": " << answer.dump();
        ack_ids.insert(answer["actions"][0]["ack_id"].get<std::uint64_t>());
    }
    EXPECT_EQ(ack_ids.size(), 5u);
    testing::internal::CaptureStderr();
    // The sixth poll gives up: it hands over nothing, and the action becomes a row in
    // pending_keywords instead.
    json sixth = json::parse(plugin.poll(true).body);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(sixth["actions"].size(), 0u);
    EXPECT_NE(err.find("keyword write for unacked-1 unconfirmed after 5 deliveries"),
              std::string::npos) << err;
    auto row = served.store.sql(
        "SELECT op, keywords, catalog FROM pending_keywords WHERE lr_id = 'unacked-1'");
    ASSERT_EQ(row.row_count(), 1u);
    EXPECT_EQ(row.get_text(0, 0), "write");
    EXPECT_EQ(json::parse(*row.get_text(0, 1)), json::parse(R"(["Root","Bird"])"));
    EXPECT_EQ(row.get_text(0, 2), "Cat");
    EXPECT_NE(server_tests::log_text().find("[keywords] 1 keyword action(s) parked for the sync "
                                            "banner (not confirmed by Lightroom), e.g. unacked-1"),
              std::string::npos);
    // The delivery has left the in-flight list, so it exists in one place only, the parked row.
    EXPECT_TRUE(served.store.app().keyword_deliveries.get().in_flight.empty());
}

TEST(PendingActionsAck, ConfirmsDropsAndReroutes) {
    Served served;
    // c1 and d1 belong to the catalog that the acknowledgement will name as open, r1 to another
    // one. That is what decides between dropping and parking.
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('c1', 'Open'), ('d1', 'Open'), "
                     "('r1', 'Other')");
    for (const char* id : {"c1", "d1", "r1"}) served.state().push_action(write_kw(id));
    json sent = poll(served.state(), true);
    ASSERT_EQ(sent["actions"].size(), 3u);
    // The ids are looked up by photo, so the test does not depend on the order in which the
    // actions were sent.
    std::map<std::string, std::uint64_t> ack_of;
    for (const json& a : sent["actions"]) ack_of[a["lr_id"]] = a["ack_id"];

    // c1 is in both lists: confirmed. d1 is missing in its own catalog: dropped. r1 belongs to
    // another catalog: kept for parking under its own catalog.
    json answer = server::handle_pending_actions_ack(
        served.state(), ack_body({ack_of["c1"]}, {ack_of["c1"], ack_of["d1"], ack_of["r1"]}, "Open"));
    EXPECT_EQ(answer, json::parse(R"({"confirmed":1,"dropped":1,"ok":true,"parked":1})"));
    // Only the confirmed write reaches the journal; the dropped one leaves no trace there.
    EXPECT_EQ(metadata_written_count(served.store, "c1"), 1);
    EXPECT_EQ(metadata_written_count(served.store, "d1"), 0);
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find(R"(not in the open catalog "Open" → parked for their own catalog — r1 (Other))"),
              std::string::npos);
    EXPECT_NE(log.find(R"(dropped: Lightroom's open catalog "Open", the photos' own, no longer has them — d1)"),
              std::string::npos);

    testing::internal::CaptureStderr();
    // Once this poll has run, r1 has its row under 'Other' and is not sent again. Nothing is left
    // of c1 and d1 to send either.
    json next = poll(served.state(), true);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(next["actions"].size(), 0u);
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM pending_keywords WHERE lr_id = 'r1' AND "
                                 "catalog = 'Other'"),
              1);
}

TEST(PendingActionsAck, EmptyCatalogUsesTheHeartbeatsOpenCatalog) {
    Served served;
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('h1', 'Seen')");
    // The acknowledgement below names an empty catalog, so this recorded one is used instead. It
    // equals the photo's own catalog, and the missing photo is therefore dropped, not parked.
    served.store.app().lr_open_catalog.set(std::string("Seen"));
    served.state().push_action(write_kw("h1"));
    json sent = poll(served.state(), true);
    const std::uint64_t id = sent["actions"][0]["ack_id"];
    json answer = server::handle_pending_actions_ack(served.state(), ack_body({}, {id}, ""));
    EXPECT_EQ(answer["dropped"], 1);
    EXPECT_EQ(answer["parked"], 0);
}

TEST(PendingActionsAck, RouteReadsTheBody) {
    Served served;
    auto plugin = served.plugin();
    // An empty object is a valid acknowledgement that settles nothing, since the lists default to
    // empty.
    auto ok = plugin.post("/pending-actions/ack", "application/json", "{}");
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(json::parse(ok.body), json::parse(R"({"confirmed":0,"dropped":0,"ok":true,"parked":0})"));
    served.state().push_action(write_kw("via-http"));
    json sent = json::parse(plugin.poll(true).body);
    // The photo has no images row, and the delivery can still be confirmed.
    auto acked = plugin.acknowledge({sent["actions"][0]["ack_id"].get<std::uint64_t>()}, {}, "C");
    EXPECT_EQ(json::parse(acked.body)["confirmed"], 1) << acked.body;
    EXPECT_TRUE(served.store.app().keyword_deliveries.get().in_flight.empty());
    // A repeated key is refused with 422 although either list would be acceptable alone; a body
    // cut short is a 400.
    EXPECT_EQ(plugin.post("/pending-actions/ack", "application/json", R"({"ids":[3],"ids":[4]})").status,
              422);
    EXPECT_EQ(plugin.post("/pending-actions/ack", "application/json", "{").status, 400);
}

/// The photo's "metadata_written" rows as a fresh process finds them after a crash: the data
/// folder's files copied as they lie and opened anew.
std::int64_t metadata_written_after_crash(const ingest_fixture::Store& store,
                                          const std::string& lr_id) {
    testing_support::TempDir crashed;
    const std::filesystem::path live = store.db.dir.path() / "wrenlo.duckdb";
    // The copy is made while the live database is still open and without a checkpoint, so it holds
    // what a crash at this moment would leave.
    std::filesystem::copy_file(live, crashed.path() / "wrenlo.duckdb");
    // DuckDB keeps commits that are not yet in the main file in the .wal beside it and replays
    // them on opening. Without this copy such commits would seem lost. After a checkpoint the file
    // may be absent.
    if (std::filesystem::exists(live.string() + ".wal"))
        std::filesystem::copy_file(live.string() + ".wal",
                                   crashed.path() / "wrenlo.duckdb.wal");
    auto database = db::Database::open(crashed.path() / "wrenlo.duckdb");
    EXPECT_TRUE(database) << database.error().message;
    // -1 differs from any real count, so a database that will not open fails the caller's
    // comparison too.
    if (!database) return -1;
    auto conn = db::Connection::connect(*database);
    EXPECT_TRUE(conn) << conn.error().message;
    if (!conn) return -1;
    auto rows = conn->execute(
        "SELECT COUNT(*) FROM changes WHERE kind = 'metadata_written' AND lr_id = ?", {lr_id});
    return rows && rows->row_count() == 1 ? rows->get_int64(0, 0).value_or(-1) : -1;
}

TEST(PendingActionsAck, ConfirmationsWhileTheJournalIsBusyAreAnsweredOnceDurable) {
    Served served;
    const std::vector<std::string> photos{"g1", "g2", "g3"};
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('g1', 'C'), ('g2', 'C'), "
                     "('g3', 'C')");
    for (const std::string& photo : photos) served.state().push_action(write_kw(photo));
    json sent = poll(served.state(), true);
    ASSERT_EQ(sent["actions"].size(), 3u);

    // Declared outside the block so that the answers are collected after the writer is free.
    // Waiting for one of them inside would not end, as each needs the writer that the block holds.
    std::vector<std::future<json>> answers;
    {
        // Another write holds the writer, as a journal write in progress does.
        auto busy = served.store.app().db.writer.lock();
        for (const json& action : sent["actions"]) {
            // Copied into the lambda by value, because the loop variable is gone by the time the
            // thread may run.
            const std::uint64_t id = action["ack_id"];
            answers.push_back(std::async(std::launch::async, [&served, id] {
                return server::handle_pending_actions_ack(served.state(), ack_body({id}));
            }));
        }
        // All three wait together for the next grouped commit, none answered before it.
        EXPECT_TRUE(testing_support::wait_until(
            [&] { return served.store.app().db.writer.grouped_waiting() == 3; }));
        // A wait of zero only asks for the status. With the writer still held, no confirmation may
        // have been answered.
        for (auto& answer : answers)
            EXPECT_NE(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    }
    // The writer is free now, so the grouped commit can run and each call returns with its own
    // photo confirmed.
    for (auto& answer : answers) EXPECT_EQ(answer.get()["confirmed"], 1);
    // Answered means durable: a crash right after the answers loses none of them.
    for (const std::string& photo : photos) {
        // The copy of the files is counted first, then the live store, to show that the row is on
        // disk and not just visible to the running process, and that it was written once.
        EXPECT_EQ(metadata_written_after_crash(served.store, photo), 1) << photo;
        EXPECT_EQ(metadata_written_count(served.store, photo), 1) << photo;
    }
}

TEST(PendingActionsPoll, WaitingPollGetsAPushWhileAConfirmationIsJournaled) {
    Served served;
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('w1', 'C')");
    served.state().push_action(write_kw("w1"));
    auto plugin = served.plugin();
    json first = json::parse(plugin.poll(true).body);
    ASSERT_EQ(first["actions"].size(), 1u);
    const std::uint64_t id = first["actions"][0]["ack_id"];

    // Lives outside the block because its answer can arrive only after the writer has been
    // released at the block's end.
    std::future<test_http::Answer> acked;
    {
        auto busy = served.store.app().db.writer.lock();
        // The confirmation's journal write waits behind the busy writer...
        acked = std::async(std::launch::async, [&plugin, id] { return plugin.acknowledge({id}); });
        // Makes sure that the confirmation is really held up before the poll starts; otherwise the
        // poll might run with nothing in its way. If this fails, the return releases the writer
        // before the future waits for its thread.
        ASSERT_TRUE(testing_support::wait_until(
            [&] { return served.store.app().db.writer.grouped_waiting() == 1; }));
        // ...while the next long poll takes a push straight from memory.
        auto waiting = std::async(std::launch::async,
                                  [&plugin] { return plugin.poll(true, 600); });
        // Puts w2 in the queue while the writer is held. The poll can deliver it only if neither
        // the push nor the poll needs the database.
        served.state().push_action(write_kw("w2"));
        // The bound is below the poll's longest wait of 60 seconds, so running out of time does
        // not pass as being woken.
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the poll waited for the journal";
        json next = json::parse(waiting.get().body);
        ASSERT_EQ(next["actions"].size(), 1u) << next.dump();
        EXPECT_EQ(next["actions"][0]["lr_id"], "w2");
        // The confirmation must still be open here, which proves that the poll overtook it and did
        // not just come after it.
        EXPECT_NE(acked.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
    }
    EXPECT_EQ(json::parse(acked.get().body)["confirmed"], 1);
    EXPECT_EQ(metadata_written_count(served.store, "w1"), 1);
}

TEST(PendingActionsPoll, DirectModeJournalsOncePerPhoto) {
    Served served;
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('j1', 'C'), ('j2', 'C')");
    served.state().push_action(write_kw("j1"));
    // A second write for j1: three actions go out, but the journal gets one row for j1 and one for
    // j2.
    served.state().push_action(write_kw("j1", {"Root", "Fox"}));
    served.state().push_action(remove_kw("j2", "Root"));
    // Without ack there is no later confirmation, so the rows are written when the actions are
    // handed over and nothing is kept in flight.
    json answer = poll(served.state(), false);
    EXPECT_EQ(answer["actions"].size(), 3u);
    EXPECT_FALSE(answer["actions"][0].contains("ack_id"));
    EXPECT_EQ(metadata_written_count(served.store, "j1"), 1);
    EXPECT_EQ(metadata_written_count(served.store, "j2"), 1);
    auto payload = served.store.sql(
        "SELECT payload FROM changes WHERE kind = 'metadata_written' AND lr_id = 'j1'");
    // The journal row holds JSON that names the photo, the way the write was made and its time,
    // which is checked for being set, not for a value.
    json written = json::parse(*payload.get_text(0, 0));
    EXPECT_EQ(written["lightroom"]["idGlobal"], "j1");
    EXPECT_EQ(written["lightroom"]["via"], "plugin");
    EXPECT_GT(written["lightroom"]["writtenAt"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(served.store.app().keyword_deliveries.get().in_flight.empty());
}

TEST(KeywordDeliveriesMarks, ConfirmedAfterAnOlderDeliveryLeavesAMemoryMark) {
    Served served;
    // Two deliveries for one photo are placed in flight by hand, the older numbered 4 and the
    // newer 7. This allows them to be confirmed in the wrong order.
    served.store.app().keyword_deliveries.with([](server::KeywordDeliveries& d) {
        d.in_flight.push_back({write_kw("m1", {"Root", "Old"}), 4, 1, 4});
        d.in_flight.push_back({write_kw("m1", {"Root", "New"}), 7, 1, 7});
        d.next_ack_id = 7;
    });
    (void)server::handle_pending_actions_ack(served.state(), ack_body({7}));
    auto live = served.store.app().keyword_deliveries.get().live;
    // Delivery 4 is unsettled when 7 is confirmed and could yet be parked. The mark keeps what was
    // written later, so that the older action can be told from the newer state.
    ASSERT_EQ(live["m1"].size(), 1u);
    EXPECT_EQ(live["m1"][0].seq, 7u);
    EXPECT_EQ(live["m1"][0].op, "write");
    EXPECT_EQ(live["m1"][0].keywords, (std::vector<std::string>{"Root", "New"}));
    (void)server::handle_pending_actions_ack(served.state(), ack_body({4}));
    // With 4 confirmed no older delivery is open for the photo, so the mark has served its purpose
    // and is removed.
    EXPECT_TRUE(served.store.app().keyword_deliveries.get().live.empty());
}

TEST(KeywordParking, RemoveUnderAnotherRootKeepsItsRootFirst) {
    Served served;
    // Parked removals are compared with this root. Those made under the same one need no note of
    // it.
    served.store.app().settings.with([](server::ServerSettings& s) { s.keyword_root_node = "Now"; });
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('rm1', 'C'), ('rm2', 'C')");
    server::park_unconfirmed_keywords(served.state(),
                                      {remove_kw("rm1", "Before"), remove_kw("rm2", "  Now ")});
    // Ordered by id, so the rows come in the order in which the actions were given: rm1, then rm2.
    auto rows = served.store.sql("SELECT lr_id, keywords FROM pending_keywords ORDER BY id");
    ASSERT_EQ(rows.row_count(), 2u);
    // The root differs from the current one, so it is stored as an extra first entry, set apart
    // from real keywords by a leading control character.
    EXPECT_EQ(json::parse(*rows.get_text(0, 1)),
              json::parse("[\"\\u001froot:Before\", \"Old\"]"));
    // "  Now " equals the setting once the spaces around it are ignored, so no root entry is
    // added.
    EXPECT_EQ(json::parse(*rows.get_text(1, 1)), json::parse(R"(["Old"])"));
}

TEST(KeywordParking, KindsAndCatalogs) {
    Served served;
    PendingAction::RewriteKeywords rewrite{"w1", {}};
    rewrite.wire.keywords = {"A|B"};
    // The mark has to survive parking: it is read back from the stored JSON below, which holds the
    // whole wire form of a rewrite and not just a list of keywords.
    rewrite.wire.mark = {3};
    server::park_unconfirmed_keywords(
        served.state(),
        {write_kw("nowhere"), rewrite, PendingAction::WriteFields{"f1"},
         PendingAction::WriteLocation{"l1"}, PendingAction::SyncMetadata{}, write_kw("nowhere")});
    auto rows = served.store.sql("SELECT lr_id, catalog, op, keywords FROM pending_keywords ORDER BY id");
    ASSERT_EQ(rows.row_count(), 5u); // sync_metadata is counted but not parked
    EXPECT_EQ(rows.get_text(0, 1), ""); // no images row: empty catalog
    EXPECT_EQ(rows.get_text(1, 2), "rewrite");
    EXPECT_EQ(json::parse(*rows.get_text(1, 3))["mark"], json::parse("[3]"));
    EXPECT_EQ(rows.get_text(2, 2), "fields");
    // The row for fields carries no keyword data and stores an empty list in that column.
    EXPECT_EQ(rows.get_text(2, 3), "[]");
    EXPECT_EQ(rows.get_text(3, 2), "location");
    EXPECT_EQ(rows.get_text(4, 0), "nowhere"); // two writes of one photo: two rows
    // The log counts the actions passed in, 6, and so differs from the 5 rows stored.
    EXPECT_NE(server_tests::log_text().find("6 keyword action(s) parked for the sync banner"),
              std::string::npos);
}

TEST(KeywordParking, EmptyListCallsNothing) {
    Served served;
    int parked_calls = 0;
    // The hook belongs to the process, not to this fixture, and refers to a local counter. It is
    // cleared below before that counter goes out of scope.
    server::install_rewrite_on_parked(
        [&parked_calls](const server::ServerState&, const std::vector<PendingAction>&) { ++parked_calls; });
    // An empty list must return before the hook. The next call has one action, and the total of 1
    // shows that it alone got through.
    server::park_unconfirmed_keywords(served.state(), {});
    server::park_unconfirmed_keywords(served.state(), {write_kw("x")});
    server::install_rewrite_on_parked({});
    EXPECT_EQ(parked_calls, 1);
}

TEST(KeywordParking, OnlyStoredRowsCountAsParked) {
    Served served;
    // Both hooks add up the actions they are given, not the calls, so a batch would count with its
    // full size.
    std::size_t parked = 0, dropped = 0;
    server::install_rewrite_on_parked(
        [&parked](const server::ServerState&, const std::vector<PendingAction>& a) { parked += a.size(); });
    server::install_rewrite_on_dropped(
        [&dropped](const server::ServerState&, const std::vector<PendingAction>& a) { dropped += a.size(); });

    // A name that is not valid UTF-8 is stored with a replacement character, not as an empty wire.
    PendingAction::RewriteKeywords rewrite{"w1", {}};
    // The byte 0xFF cannot occur in UTF-8, and nlohmann::json by default throws when it dumps such
    // a string. The store must therefore replace it first.
    rewrite.wire.keywords = {"Bad \xff name"};
    server::park_unconfirmed_keywords(served.state(), {rewrite});
    EXPECT_EQ(parked, 1u);
    auto rows = served.store.sql("SELECT keywords FROM pending_keywords WHERE op = 'rewrite'");
    ASSERT_EQ(rows.row_count(), 1u);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character. The rest of the name is
    // kept around it.
    EXPECT_NE(rows.get_text(0, 0).value_or("").find("Bad \xEF\xBF\xBD name"), std::string::npos);

    // A row that cannot be stored is lost: counted failed, with a line saying so.
    served.store.sql("ALTER TABLE pending_keywords RENAME TO pending_keywords_away");
    server::park_unconfirmed_keywords(served.state(), {write_kw("x")});
    served.store.sql("ALTER TABLE pending_keywords_away RENAME TO pending_keywords");
    server::install_rewrite_on_parked({});
    server::install_rewrite_on_dropped({});
    // Still 1 from the rewrite above: the write that failed is reported to the dropped hook and
    // not to the parked one.
    EXPECT_EQ(parked, 1u);
    EXPECT_EQ(dropped, 1u);
    EXPECT_NE(server_tests::log_text().find("keyword write for x could not be parked"),
              std::string::npos);
}

TEST(KeywordParking, LiveOpsAfterAParkedRowGetPersistentMarks) {
    Served served;
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('lv', 'C')");
    served.state().push_action(remove_kw("lv", "Wrenlo Tree Of Life")); // still queued
    // The parked write has sequence 5. The live op with 2 came before it and gets no mark, the one
    // with 9 came after and gets one, and the photo "other" has nothing parked, so it gets none.
    server::park_unconfirmed_keywords_ordered(
        served.state(), {{write_kw("lv"), 5}},
        {server::LiveOp{"lv", "write", {"Root", "Early"}, 2},
         server::LiveOp{"lv", "write", {"Root", "Late"}, 9},
         server::LiveOp{"other", "write", {"X"}, 9}});
    const std::int64_t parked_id =
        served.store.count("SELECT id FROM pending_keywords WHERE lr_id = 'lv'");
    auto marks = served.store.sql(
        "SELECT seq, op, keywords, catalog FROM keyword_live_marks ORDER BY seq");
    ASSERT_EQ(marks.row_count(), 2u);
    // A mark takes a number above the id of the parked row, so comparing the two tells which came
    // later even after a restart.
    EXPECT_GT(*marks.get_int64(0, 0), parked_id);
    // Early, with sequence 2, is absent: marking it would make an older state look newer than the
    // parked write.
    EXPECT_EQ(json::parse(*marks.get_text(0, 2)), json::parse(R"(["Root","Late"])"));
    EXPECT_EQ(marks.get_text(1, 1), "remove"); // the queued remove comes last
    EXPECT_EQ(marks.get_text(1, 3), "C");
}

TEST(KeywordLiveMarks, MarkOnlyWithParkedOpsOfTheSameCatalog) {
    Served served;
    auto& store = served.store;
    store.sql("INSERT INTO pending_keywords (lr_id, catalog, op, keywords) VALUES "
              "('p1', 'A', 'write', '[]'), ('p2', 'B', 'write', '[]')");
    // Neither call may leave a mark: p0 has no parked row at all, and p2 has one, but in catalog B
    // and not in A.
    server::mark_live_keyword_op(served.state(), "p0", "A", "write", {"x"});
    server::mark_live_keyword_op(served.state(), "p2", "A", "write", {"x"});
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM keyword_live_marks"), 0);
    // A rewrite is marked without its keywords, so the row for p1 holds an empty list although "x"
    // was passed.
    server::mark_live_keyword_op(served.state(), "p1", "A", "rewrite", {"x"});
    server::mark_live_keyword_op(served.state(), "p2", "B", "write", {"y", "z"});
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM keyword_live_marks WHERE keywords = '[]' AND "
                          "lr_id = 'p1'"),
              1);
    // A row with unreadable keywords is put in directly, to show that loading keeps the mark with
    // an empty list and does not fail.
    store.sql("INSERT INTO keyword_live_marks VALUES (99, 'p2', 'B', 'write', 'not json')");
    // Taken after the last calls that reach the store by themselves. From here on the queries go
    // through this guard.
    auto guard = store.app().db.writer.lock();
    auto loaded = server::load_live_marks(*guard, "B");
    ASSERT_EQ(loaded["p2"].size(), 2u);
    // The sizes are added up so that the check does not depend on the order of the two marks: 2
    // from y and z, 0 from the unreadable row.
    EXPECT_EQ(loaded["p2"][0].keywords.size() + loaded["p2"][1].keywords.size(), 2u);
    EXPECT_TRUE(server::load_live_marks(*guard, "none").empty());
    // Once p1's last parked row is gone, its marks go; p2's stay.
    ASSERT_TRUE(server::rebuild_pending_keywords_keeping(
        *guard, server::PendingKeep::all_but_catalog_photos("A", {"p1"})));
    // Marks matter only beside a parked row of their photo, so p1 loses its mark here, while p2
    // still has its row in B.
    server::prune_live_marks(*guard);
    auto left = guard->execute("SELECT lr_id FROM keyword_live_marks GROUP BY lr_id");
    ASSERT_TRUE(left);
    ASSERT_EQ(left->row_count(), 1u);
    EXPECT_EQ(left->get_text(0, 0), "p2");
}

TEST(KeywordDeliveriesFlush, SettlesOnceWhenEveryReplayedActionIsCounted) {
    server::KeywordDeliveries d;
    // The flush expects three outcomes, two for a and one for b, with none counted so far.
    d.flush = server::FlushTrack{"Flush\"Cat", {{"a", 2}, {"b", 1}}, 3, 0, 0, 0};
    const std::string line = "[keywords] banner flush \"Flush\\\"Cat\" settled: 3 replayed, 1 "
                             "confirmed by Lightroom, 1 dropped (photo not in the catalog), 1 "
                             "back in the banner";
    // The write for a counts as confirmed. The photo zzz is not part of the flush and must not
    // count, or the line would come too early.
    server::settle_flush(d, {write_kw("a"), write_kw("zzz")}, server::SettleOutcome::confirmed);
    server::settle_flush(d, {write_kw("a")}, server::SettleOutcome::missing);
    // Two of three are settled at this point, one confirmed and one missing, so nothing may be
    // logged yet.
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), 0u);
    server::settle_flush(d, {write_kw("b")}, server::SettleOutcome::parked);
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), 1u);
    // b had one expected outcome and has used it, so this call changes nothing: the line is not
    // repeated and parked stays at 1.
    server::settle_flush(d, {write_kw("b")}, server::SettleOutcome::parked);
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), line), 1u);
    EXPECT_EQ(d.flush->parked, 1u);
}

TEST(PendingActionsExit, DeliveryInFlightIsParkedBeforeTheCheckpoint) {
    Served served;
    served.store.sql("INSERT INTO images (lr_id, catalog) VALUES ('exit1', 'C')");
    served.state().push_action(write_kw("exit1"));
    // Puts the write in flight: it has left the queue and exists in memory only, where ending the
    // process would lose it.
    ASSERT_EQ(poll(served.state(), true)["actions"].size(), 1u);
    testing::internal::CaptureStderr();
    // The exit path has to turn the unconfirmed delivery into a stored row before the checkpoint,
    // so that the row is saved with the rest.
    EXPECT_TRUE(server::checkpoint_for_shutdown(served.state(), std::chrono::seconds(30)));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM pending_keywords WHERE lr_id = 'exit1'"), 1);
}

TEST(LrKeywordsReport, StoresTheReportedKeywordsAndFields) {
    Served served;
    auto plugin = served.plugin();
    auto answer = plugin.report_keywords("L", {"a", "b"}, R"({"title":"T"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"count":2,"lr_id":"L","ok":true})");
    // A second report without keywords and with null fields. The keywords are replaced by an empty
    // list, while the null leaves the title reported earlier in place.
    auto again = plugin.post("/lr-keywords/report", "application/json",
                             R"({"lr_id":"L","fields":null})");
    EXPECT_EQ(again.body, R"({"count":0,"lr_id":"L","ok":true})");
    json fields;
    // Hands back the keywords and fills in the fields through the last argument.
    auto keywords = server::take_reported(served.store.app(), "L", fields);
    ASSERT_TRUE(keywords);
    EXPECT_TRUE(keywords->empty());
    EXPECT_EQ(fields, json::parse(R"({"title":"T"})"));
    // The photo's id is required, unlike the keywords, which the report above could leave out.
    EXPECT_EQ(plugin.post("/lr-keywords/report", "application/json", R"({"keywords":[]})").status,
              422);
}

TEST(LrKeywordsReport, ReportsGoOnceReadOrWhenTheirCatalogIsRemoved) {
    Served served;
    auto plugin = served.plugin();
    auto& app = served.store.app();
    // A report is kept under the catalog that is open when it arrives, which is what allows it to
    // be forgotten by catalog later.
    app.lr_open_catalog.set("C");
    ASSERT_EQ(plugin.report_keywords("L", {"a"}, R"({"title":"T"})").status, 200);
    ASSERT_EQ(plugin.report_keywords("L", {"b"}, R"({"title":"U"})").status, 200);
    EXPECT_EQ(app.reported_keywords.get().size(), 1u) << "the newest report replaces the older";
    auto read = json::parse(plugin.get("/debug/lr-keywords/L").body);
    EXPECT_EQ(read["keywords"], json::array({"b"}));
    EXPECT_EQ(read["fields"], json::parse(R"({"title":"U"})"));
    // Reading takes the report away, so the same request now finds nothing, and both stores are
    // empty afterwards.
    EXPECT_EQ(json::parse(plugin.get("/debug/lr-keywords/L").body)["reported"], false);
    EXPECT_TRUE(app.reported_keywords.get().empty());
    EXPECT_TRUE(app.reported_fields.get().empty());

    // Reports of a removed catalog go with it; another catalog's stay.
    ASSERT_EQ(plugin.report_keywords("L", {"a"}, R"({"title":"T"})").status, 200);
    app.lr_open_catalog.set("D");
    // The same photo reports again with D open. The keywords now belong to D, but null fields
    // replace nothing, so the stored title still belongs to C.
    ASSERT_EQ(plugin.report_keywords("L", {"d"}, "null").status, 200);
    // Removing C therefore takes the fields and leaves the keywords, although both are about photo
    // L.
    server::forget_reported_catalog(app, "C");
    EXPECT_EQ(app.reported_keywords.get().size(), 1u);
    EXPECT_TRUE(app.reported_fields.get().empty());
    EXPECT_EQ(json::parse(plugin.get("/debug/lr-keywords/L").body)["keywords"], json::array({"d"}));
}

TEST(PendingActionQueue, SameActionComparesTheJsonForms) {
    PendingAction::WriteLocation here{"p", "France", "FR", 45.0, 5.0};
    PendingAction::WriteLocation moved = here;
    // A single coordinate differs, 46.0 against 45.0, which is enough to make the JSON forms and
    // so the actions unequal.
    moved.gps_lat = 46.0;
    struct Case {
        PendingAction a, b;
        bool same;
    };
    // The last case builds two separate writes with equal content: they count as the same, so
    // identity of the objects plays no part.
    const std::vector<Case> cases = {
        {here, here, true},
        {here, moved, false},
        {here, PendingAction::WriteFields{"p"}, false},
        {write_kw("p"), write_kw("p"), true},
    };
    for (const Case& c : cases) EXPECT_EQ(server::same_pending_action(c.a, c.b), c.same);
}

} // namespace pending_actions_test
