// The plug-in's heartbeat: the routes over HTTP with the fake plug-in, and the status rules on
// an injected clock.
#include "desktop/lightroom/heartbeat.hpp"

#include "core/tests/support/test_support.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/lightroom/lr_link.hpp"
#include "desktop/lightroom/open_catalog_note.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace heartbeat_test {

using json = nlohmann::json;

// The reference is there for its initialiser, which calls test_home() before main() runs any test.
// Nothing in the tests reads it, hence the attribute.
[[maybe_unused]] const std::filesystem::path& home = server_tests::test_home();

/// A full state over a migrated store, served on a free loopback port.
struct Served {
    // The store is declared before the server, so it is destroyed after it. The server works on
    // the store's state and must not outlive it.
    ingest_fixture::Store store;
    std::unique_ptr<server::HttpServer> server;
    std::uint16_t port = 0;

    Served() {
        server_tests::test_token();
        auto started = served_store::start_on_free_port(store.state());
        // This has to be an EXPECT, because a fatal assertion returns from the function and cannot
        // be used in a constructor. After a failed start the server is null and the port stays 0.
        EXPECT_TRUE(started) << started.error().message;
        if (started) {
            server = std::move(*started);
            port = server->port();
        }
    }
    ~Served() {
        // The server is stopped while the store is still whole, before any member is destroyed.
        if (server) server->stop();
    }
    fake_plugin::FakePlugin plugin(bool token = true) const {
        return fake_plugin::FakePlugin(port, token);
    }
    std::optional<std::string> open_name() const { return store.app().lr_open_catalog.get(); }
    std::optional<std::int64_t> stamp() const { return store.app().lr_last_seen.get(); }
};

std::int64_t catalog_rows(const ingest_fixture::Store& store, const std::string& name) {
    return store.count("SELECT COUNT(*) FROM catalogs WHERE name = ? AND kind = 'lightroom'",
                       {name});
}

// A heartbeat takes two times. The whole seconds decide connection and batch silence, while the
// steady instant dates the cached pending count. The default instant is read anew at each call.
server::HeartbeatClock at(std::uint64_t now, std::chrono::steady_clock::time_point instant =
                                                 std::chrono::steady_clock::now()) {
    return server::HeartbeatClock{now, instant};
}

TEST(HeartbeatRoute, RecordsTheCatalogAndAnswersTheStatus) {
    Served served;
    auto answer = served.plugin().heartbeat("A", "/x/A.lrcat", "1.0");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json body = json::parse(answer.body);
    EXPECT_EQ(body["lr_connected"], true);
    EXPECT_EQ(body["catalog"], "A");
    EXPECT_EQ(body["version"], "1.1.0");
    EXPECT_EQ(body["lrState"], "connected");
    EXPECT_EQ(body["pluginVersion"], "1.0");
    EXPECT_EQ(body["status"], "ok");
    // Keys come out in ascending byte order.
    const auto ordered = nlohmann::ordered_json::parse(answer.body);
    // The body is parsed a second time into an ordered type, because the plain json type sorts its
    // keys itself and would hide a wrong order in the answer.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    // The number of keys is fixed as well, so adding or removing a field of the status means
    // changing this line.
    EXPECT_EQ(keys.size(), 23u) << answer.body;
    EXPECT_EQ(catalog_rows(served.store, "A"), 1);

    EXPECT_EQ(served.plugin(false).heartbeat("B").status, 401);
    EXPECT_EQ(served.open_name(), "A") << "a call without the token records nothing";
}

TEST(HeartbeatRoute, StampsOnlyANamedCatalog) {
    Served served;
    // Both values stand for no catalog. The call still answers 200, but it leaves no stamp, no
    // open name and no row.
    for (const char* ignored : {"unknown", ""}) {
        auto answer = served.plugin().heartbeat(std::string(ignored));
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(json::parse(answer.body)["lr_connected"], false) << ignored;
    }
    EXPECT_FALSE(served.stamp());
    EXPECT_FALSE(served.open_name());
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM catalogs"), 0);

    // A repeated name: the last value wins.
    auto twice = served.plugin().get("/heartbeat?catalog=A&catalog=B");
    ASSERT_EQ(twice.status, 200);
    EXPECT_EQ(json::parse(twice.body)["catalog"], "B");
    EXPECT_EQ(served.open_name(), "B");
    // The first of the two names must not leave a row of its own behind.
    EXPECT_EQ(catalog_rows(served.store, "A"), 0);

    // The same catalog again without a path writes nothing more.
    served.store.sql("DELETE FROM catalogs");
    // The row has been deleted so that a new write would show, and the stamp is set to 0 so that a
    // fresh one can be told from the old.
    served.store.app().lr_last_seen.set(0);
    ASSERT_EQ(served.plugin().heartbeat("B").status, 200);
    EXPECT_EQ(served.store.count("SELECT COUNT(*) FROM catalogs"), 0);
    EXPECT_GT(served.stamp().value_or(0), 0) << "still stamped";
}

TEST(HeartbeatRoute, PostTakesTheFirstCatalogPartOnly) {
    Served served;
    auto answer = served.plugin().post_heartbeat({{"a", "1"}, {"catalog", "N"}, {"b", "2"}});
    ASSERT_EQ(answer.status, 200);
    // The POST answers with this one field, not with the full status that a GET returns.
    EXPECT_EQ(json::parse(answer.body), json::parse(R"({"status":"ok"})"));
    EXPECT_EQ(served.open_name(), "N");

    // Whatever follows the catalog part is not read, even a broken part.
    answer = served.plugin().post_heartbeat({{"catalog", "M"}, {"b", "cut"}}, false);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(served.open_name(), "M");

    // The stamp is cleared so that the one found below can only come from the next call. "Catalog"
    // with a capital does not count as the name, yet the call is still a sign of life.
    served.store.app().lr_last_seen.set(std::nullopt);
    answer = served.plugin().post_heartbeat({{"Catalog", "X"}, {"other", "y"}});
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(served.open_name(), "M") << "no part named exactly \"catalog\": the name is kept";
    EXPECT_TRUE(served.stamp()) << "the stamp is set all the same";

    served.store.app().lr_last_seen.set(std::nullopt);
    answer = served.plugin().post("/heartbeat", "application/json", R"({"catalog":"J"})");
    EXPECT_EQ(answer.status, 400);
    // A body of the wrong type is refused before anything is recorded: the cleared stamp stays
    // empty and the open name stays "M".
    EXPECT_FALSE(served.stamp());
    EXPECT_EQ(served.open_name(), "M");
}

TEST(HeartbeatStatus, ThirtySecondsOfSilenceDisconnects) {
    ingest_fixture::Store store;
    // A fixed time makes the bounds exact, with no waiting. Only the first call names a catalog
    // and stamps t; the later ones pass no parameters and so merely read.
    const std::uint64_t t = 2'000'000'000;
    std::map<std::string, std::string> named{{"catalog", "A"}};
    json status = server::handle_heartbeat(store.state(), named, at(t));
    EXPECT_EQ(status["lr_connected"], true);
    status = server::handle_heartbeat(store.state(), {}, at(t + 29));
    EXPECT_EQ(status["lr_connected"], true);
    EXPECT_EQ(status["catalog"], "A");
    // The bound is exclusive: an age of 29 seconds is connected and 30 is not. The catalog is then
    // reported as null.
    status = server::handle_heartbeat(store.state(), {}, at(t + 30));
    EXPECT_EQ(status["lr_connected"], false);
    EXPECT_TRUE(status["catalog"].is_null());
    EXPECT_EQ(status["lrState"], "closed") << "the Linux host runs no Lightroom";
    EXPECT_TRUE(status["lrStalled"].is_null());
    // The separate check must use the same bound as the status, or two parts of the program would
    // disagree for a second.
    EXPECT_TRUE(server::lr_is_connected_at(store.state(), t + 29));
    EXPECT_FALSE(server::lr_is_connected_at(store.state(), t + 30));
}

TEST(HeartbeatStatus, AnAbandonedPluginBatchEndsAfter180Seconds) {
    ingest_fixture::Store store;
    auto& app = store.app();
    const std::uint64_t t = 2'000'000'000;
    {
        // The lock lasts for this block only. It is released before handle_heartbeat is called,
        // which works on the same batch.
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.status = server::BatchStatus::running;
        app.work.batch.kind = "lr";
        // The start lies 100 seconds before the last progress, so the checks show which of the two
        // counts. At t + 180 the batch is 280 seconds old but idle for 180, and it still runs.
        app.work.batch.started_at = t - 100;
        app.work.batch.lr_progress_at = t;
        app.work.batch.total = 40;
        app.work.batch.done = 12;
    }
    json status = server::handle_heartbeat(store.state(), {}, at(t + 180));
    EXPECT_EQ(status["batch"]["status"], "running") << status["batch"].dump();
    EXPECT_EQ(status["batch"]["idleFor"], 180);
    EXPECT_EQ(status["batch"]["lastProgressAt"], t);

    // One second more crosses the limit, and the status request itself ends the batch. There is no
    // separate timer in this test.
    status = server::handle_heartbeat(store.state(), {}, at(t + 181));
    EXPECT_EQ(status["batch"]["status"], "done") << status["batch"].dump();
    // The batch is read directly from here on, so its mutex is held until the test ends.
    std::lock_guard lock(app.work.batch_mutex);
    EXPECT_EQ(app.work.batch.halted, "plugin_silent");
    EXPECT_EQ(app.work.batch.done, 12u) << "an abandoned batch is not reported complete";
    EXPECT_EQ(app.work.batch.control, server::BatchControl::run);
}

TEST(HeartbeatPendingCache, ReusesACountDuringABatchForFiveSeconds) {
    // The cached count belongs to the process, not to a store, so it is cleared before and after
    // to keep other tests apart from this one.
    server::heartbeat_pending_clear();
    const auto t0 = std::chrono::steady_clock::now();
    // The entry holds generation 1, minimum confidence 0.5 and the count 7, taken at t0.
    server::heartbeat_pending_store(1, 0.5f, 7, t0);
    struct Case {
        std::uint64_t generation;
        float confidence;
        bool batch_active;
        std::chrono::nanoseconds after;
        std::optional<std::uint64_t> want;
    };
    using std::chrono::seconds;
    // With the same generation and confidence the count has no age limit, so 600 seconds is fine.
    // Once the generation has moved, it is reused only during a batch and up to exactly five
    // seconds; one nanosecond more is too old. A different confidence rules it out in every case,
    // even at age zero, because the number would answer another question.
    const Case cases[] = {
        {1, 0.5f, false, seconds(600), 7},
        {2, 0.5f, true, seconds(5), 7},
        {2, 0.5f, true, seconds(5) + std::chrono::nanoseconds(1), std::nullopt},
        {2, 0.5f, false, seconds(1), std::nullopt},
        {2, 0.6f, true, seconds(1), std::nullopt},
        {1, 0.6f, false, seconds(0), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server::heartbeat_pending_cached(c.generation, c.confidence, c.batch_active,
                                                   t0 + c.after),
                  c.want)
            << c.generation << " " << c.confidence << " " << c.after.count();
    server::heartbeat_pending_clear();
}

TEST(HeartbeatStatus, PendingCountIsReusedWhileABatchRuns) {
    server::heartbeat_pending_clear();
    ingest_fixture::Store store;
    auto& app = store.app();
    {
        std::lock_guard lock(app.work.batch_mutex);
        app.work.batch.status = server::BatchStatus::running;
        app.work.batch.kind = "folder";
        app.work.batch.started_at = 1;
    }
    const auto t0 = std::chrono::steady_clock::now();
    const std::uint64_t gen = app.db.data_gen->current();
    // The store has no photos, so a real count gives 0. The value 99 can only come from the cache,
    // which makes the two outcomes easy to tell apart.
    server::heartbeat_pending_store(gen, app.settings.get().rtdetr_min_confidence, 99, t0);
    // Moving the generation makes the entry outdated, so what follows depends on the running batch
    // and the age of four seconds.
    app.db.data_gen->bump();
    json status = server::handle_heartbeat(store.state(), {}, at(5, t0 + std::chrono::seconds(4)));
    EXPECT_EQ(status["bioclipPending"], 99) << "the generation moved, the count is reused";
    app.settings.with([](server::ServerSettings& s) { s.rtdetr_min_confidence = 0.75f; });
    // The time is the same as before, so the changed confidence alone explains the new count.
    status = server::handle_heartbeat(store.state(), {}, at(5, t0 + std::chrono::seconds(4)));
    EXPECT_EQ(status["bioclipPending"], 0) << "a new minimum confidence recounts";
    server::heartbeat_pending_clear();
}

TEST(NoteOpenCatalog, FlagsANameMovedBetweenTwoExistingCatalogs) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    const auto first = dir.path() / "one" / "A.lrcat";
    const auto second = dir.path() / "two" / "A.lrcat";
    std::filesystem::create_directories(first.parent_path());
    std::filesystem::create_directories(second.parent_path());
    testing_support::write_file(first, "x");
    testing_support::write_file(second, "x");
    // The setting's key ends with the catalog's name, so a clash is remembered for each name
    // separately.
    const std::string key = "lr_catalog_name_clash_v1:A";
    auto clash_value = [&] {
        return store.count("SELECT COUNT(*) FROM settings WHERE key = ? AND value = '1'", {key});
    };
    // The log is shared with other tests of the process, so the check compares with the count
    // before instead of expecting exactly one line.
    const auto lines_before = server_tests::count_of(server_tests::log_text(), "catalog name clash");

    EXPECT_TRUE(server::note_open_catalog(store.state(), "A", first.string()));
    // The first path has nothing to clash with. The flag appears once the same name arrives with a
    // second path, while both files exist.
    EXPECT_EQ(clash_value(), 0);
    EXPECT_TRUE(server::note_open_catalog(store.state(), "A", second.string()));
    EXPECT_EQ(clash_value(), 1);
    // Moving back is again a change between two existing files, but the flag is already set, so no
    // second line is logged. The stored path still follows the latest call.
    EXPECT_TRUE(server::note_open_catalog(store.state(), "A", first.string()));
    EXPECT_EQ(server_tests::count_of(server_tests::log_text(), "catalog name clash"),
              lines_before + 1)
        << "the clash is written once";
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM catalogs WHERE name = 'A' AND path = ?",
                          {first.string()}),
              1);

    // An empty path keeps the stored one.
    EXPECT_TRUE(server::note_open_catalog(store.state(), "A", std::string_view("")));
    EXPECT_EQ(store.app().lr_catalog_path.get(), first.string());
}

TEST(DedupeCatalogName, TakesTheFirstFreeNumberedForm) {
    ingest_fixture::Store store;
    store.sql("INSERT INTO catalogs (name, kind) VALUES ('Birds', 'folder'), ('Birds (2)', "
              "'folder')");
    // The name is looked up through the locked writer connection, so the guard has to be held
    // while the function runs.
    auto guard = store.app().db.writer.lock();
    // "Birds" and "Birds (2)" are both taken, so the count goes on to 3. A free name comes back
    // unchanged, without a number.
    EXPECT_EQ(server::dedupe_catalog_name(*guard, "Birds"), "Birds (3)");
    EXPECT_EQ(server::dedupe_catalog_name(*guard, "Fish"), "Fish");
}

} // namespace heartbeat_test

#include "desktop/server/usage_stats.hpp"

namespace heartbeat_test {

TEST(UsageStatsWatchBatch, OneEventPerBatchSeenRunningThenDone) {
    ASSERT_FALSE(server::init_usage_stats("1", "0123abcd-0123-4567-89ab-0123456789ab"));
    // The first number identifies the batch by its start and the last is the current time. The
    // batch from 1000 ends at 1045, so 45 seconds fall into "11-60" and 120 photos into "51-500".
    // Seeing it done again at 1050 adds no event, and neither does the start value 0.
    server::watch_batch(1000, true, false, "lr", 3, 1001);
    server::watch_batch(1000, false, true, "lr", 120, 1045);
    server::watch_batch(1000, false, true, "lr", 120, 1050);
    server::watch_batch(2000, false, true, "lr", 5, 2050); // never seen running
    server::watch_batch(0, true, false, "lr", 0, 10);
    const auto events = server::take_batch();
    // The size is asserted because the next lines read the first event.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["ev"], "analysis_done");
    EXPECT_EQ(events[0]["props"],
              json::parse(R"({"kind":"lr","photos":"51-500","seconds":"11-60"})"));
    ASSERT_FALSE(server::init_usage_stats("0", ""));
}

} // namespace heartbeat_test
