// Lightroom and the page opening each other: open-in-app requests and their claim, the catalog
// open over a scripted Lightroom host, and the plug-in's open result, served over HTTP.
#include "desktop/lightroom/open_routes.hpp"

#include "core/common/text.hpp"
#include "core/database/row_writers.hpp"
#include "core/tests/support/test_support.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/lightroom/lr_batch_start.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/tests/support/fake_lightroom_host.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>

namespace open_routes_test {

using json = nlohmann::json;
using server::UIEvent;

// Initialising this reference calls test_home() at start-up, ahead of the test bodies. Nothing
// here reads the name, hence maybe_unused.
[[maybe_unused]] const std::filesystem::path& home = server_tests::test_home();

/// A scripted host whose sleeps can change the world (a heartbeat arriving mid-wait).
class Host : public testing_support::FakeLightroomHost {
public:
    std::function<void(int)> on_sleep; ///< called with the count of sleeps so far
    int sleeps = 0;
    // The base records the sleep first and the count goes up next, so a callback that gets n sees
    // a host that has already slept n times. A change made in the callback is therefore in place
    // before the waiting code looks at the world again.
    void sleep_for(std::chrono::milliseconds duration) override {
        FakeLightroomHost::sleep_for(duration);
        ++sleeps;
        if (on_sleep) on_sleep(sleeps);
    }
};

/// A full state over a migrated store with a scripted Lightroom host (the system's when `host`
/// is null), served on a free loopback port, with two catalog files on disk.
struct Served {
    // Declared first because the default initialisers of main_path and other_path read db.dir, and
    // members are built in declaration order. It is also destroyed last, after the state and the
    // server that use the store.
    server_tests::MigratedDb db;
    std::shared_ptr<Host> host;
    std::string main_path = (db.dir.path() / "Main.lrcat").string();
    // The apostrophe in the name is deliberate: NotRunningSwitchesWithoutWaiting checks that it
    // reaches the host unchanged.
    std::string other_path = (db.dir.path() / "Other's.lrcat").string();
    std::optional<server::CreatedState> created;
    // Stays null when the fixture is built without HTTP or when the start failed, which is why the
    // destructor tests it.
    std::unique_ptr<server::HttpServer> http;
    std::uint16_t port = 0;

    /// Without `serve` only the state is built (for calls that need no HTTP).
    explicit Served(std::shared_ptr<Host> scripted = std::make_shared<Host>(), bool serve = true)
        : host(std::move(scripted)) {
        // Both files have to exist: a path with the right ending but no file behind it, such as
        // /nope.lrcat, is answered with not_a_catalog.
        std::ofstream(main_path) << "catalog";
        std::ofstream(other_path) << "catalog";
        // This row is what lets a request find the path by the name "Main". The other catalog gets
        // no row, so a request can reach it by path only.
        EXPECT_TRUE(db.conn->execute("INSERT INTO catalogs (name, path) VALUES (?, ?)",
                                     {std::string("Main"), main_path}));
        server_tests::test_token();
        server::ServerOptions options;
        options.app_support_dir = server_tests::test_home() / "app-support";
        options.lightroom_host = host;
        created.emplace(db.create({}, options));
        // From here on port stays 0, so client() and post() are of no use to a fixture built with
        // serve = false. Such tests call the server functions directly with state().
        if (!serve) return;
        auto started = served_store::start_on_free_port(created->state);
        // The error is read in the failing case only, as gtest evaluates a streamed message just
        // when the check fails. EXPECT does not leave the constructor, so the result is tested
        // again before it is dereferenced.
        EXPECT_TRUE(started) << started.error().message;
        if (started) {
            http = std::move(*started);
            port = http->port();
        }
    }
    ~Served() {
        // The server is stopped while the state and the store still exist, since its handlers work
        // on both.
        if (http) http->stop();
    }

    const server::ServerState& state() const { return created->state; }
    server::AppState& app() const { return *created->state.app(); }
    fake_plugin::FakePlugin client(bool token = true) const {
        return fake_plugin::FakePlugin(port, token);
    }
    json post(const std::string& target, const std::string& body = "{}") const {
        auto answer = client().post(target, "application/json", body);
        EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
        // With exceptions turned off, a body that is not JSON gives a discarded value. The
        // caller's comparison then fails with a readable message instead of the test ending in a
        // parse exception.
        return json::parse(answer.body, nullptr, false);
    }
    std::optional<UIEvent> next_event() {
        // Waits up to 200 ms for an event and gives nothing when none arrives, so each check that
        // no event was sent costs that time.
        return created->events.recv_for(std::chrono::milliseconds(200)).value;
    }
    /// The plug-in's last heartbeat, `age` seconds ago, on `path` (none: no path on record).
    void heartbeat(std::int64_t age, std::optional<std::string> path) const {
        // The clock value is made signed before the subtraction. An age of 5 stores a time five
        // seconds in the past, an age of 0 the present second.
        app().lr_last_seen.set(static_cast<std::int64_t>(server::unix_seconds_now()) - age);
        app().lr_catalog_path.set(std::move(path));
    }
    std::int64_t count(const std::string& sql) const {
        auto writer = app().db.writer.lock();
        auto rows = writer->execute(sql);
        EXPECT_TRUE(rows) << sql;
        // A failed query or a null cell gives -1, which cannot be mistaken for an expected count
        // of 0 or 1.
        return rows ? rows->get_int64(0, 0).value_or(-1) : -1;
    }
};

/// Files `ids` under the placeholder catalog.
void file_unclassified(Served& served, const std::vector<std::string>& ids) {
    const std::string placeholder(server::UNCLASSIFIED_CATALOG);
    // The guard holds the writer for the whole function, so the session and its images go in
    // without another writer between them.
    auto guard = served.app().db.writer.lock();
    auto session = database_migrations::insert_session(guard.conn(), placeholder);
    // ASSERT leaves this helper, not the test that called it. The failure is still recorded, but
    // the test body goes on.
    ASSERT_TRUE(session.has_value());
    for (const auto& id : ids)
        ASSERT_TRUE(database_migrations::insert_image(guard.conn(), id, *session, std::nullopt,
                                                      std::nullopt, placeholder, std::nullopt,
                                                      std::nullopt));
    // The rows were inserted directly, so the flag that the placeholder may hold photos is raised
    // by hand. It is shared by the process and is not lowered again here.
    server::UNCLASSIFIED_MAY_HOLD.store(true);
}

// ---- open in the application ----

TEST(OpenInWrenlo, KeepsTheIdsRefilesUnderTheCatalogThenTellsThePage) {
    Served served;
    // A and C have rows, B has none. The request below names an empty id, A and B, so the empty
    // one is dropped, the count is 2, and B is passed to the page although the store does not know
    // it.
    file_unclassified(served, {"A", "C"});
    auto answer =
        served.client().open_in_wrenlo({"", "A", "B"}, "B", "Birds", served.other_path);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"count":2,"ok":true})");

    auto event = served.next_event();
    ASSERT_TRUE(event);
    auto [name, payload] = server::page_event(*event);
    EXPECT_EQ(name, "wrenlo://open-in-wrenlo");
    // Objects of nlohmann::json keep their keys sorted, which makes comparing the dumped text
    // stable whatever order the server filled them in. The missing origin is written as null, not
    // left out.
    EXPECT_EQ(payload.dump(), R"({"focus":"B","lrIds":["A","B"],"origin":null})");
    EXPECT_EQ(served.app().lr_open_catalog.get(), "Birds");
    EXPECT_EQ(served.app().lr_catalog_path.get(), served.other_path);
    EXPECT_EQ(served.count("SELECT COUNT(*) FROM images WHERE lr_id = 'A' AND catalog = 'Birds'"),
              1);
    EXPECT_EQ(served.count("SELECT COUNT(*) FROM images WHERE lr_id = 'C' AND catalog = 'Birds'"),
              0)
        << "only the photos of the request move";
}

// The id and the catalog match the test above in kind; the origin alone makes the difference. The
// page still gets its event, but lr_open_catalog stays unset and photo A stays under the
// placeholder.
TEST(OpenInWrenlo, WithAnOriginNothingIsNotedOrRefiled) {
    Served served(std::make_shared<Host>(), false);
    file_unclassified(served, {"A"});
    server::OpenInWrenloBody body;
    body.lr_ids = {"A"};
    body.origin = "havrel";
    body.catalog = "Birds";
    EXPECT_EQ(server::handle_open_in_wrenlo(served.state(), body).dump(),
              R"({"count":1,"ok":true})");
    EXPECT_FALSE(served.app().lr_open_catalog.get());
    EXPECT_EQ(served.count("SELECT COUNT(*) FROM images WHERE catalog = 'Birds'"), 0);
    auto event = served.next_event();
    ASSERT_TRUE(event);
    EXPECT_EQ(server::page_event(*event).second["origin"], "havrel");
}

// Two effects of one request are kept apart here. Without a usable id there is no event and no new
// pending request, yet the catalog name that came along is still recorded.
TEST(OpenInWrenlo, NoUsableIdLeavesTheEarlierRequestClaimable) {
    Served served;
    ASSERT_EQ(served.client().open_in_wrenlo({"X"}).status, 200);
    // Takes the event of the first request off the channel, so that the later check for no event
    // speaks about the second request alone.
    ASSERT_TRUE(served.next_event());

    // The focus names X, but a focus does not count as an id: both ids are empty strings, hence a
    // count of 0.
    auto empty = served.client().open_in_wrenlo({"", ""}, "X", "Birds");
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, R"({"count":0,"ok":true})");
    EXPECT_FALSE(served.next_event());
    EXPECT_EQ(served.app().lr_open_catalog.get(), "Birds") << "the catalog is still noted";

    EXPECT_EQ(served.post("/open-in-wrenlo/claim").dump(),
              R"({"ok":true,"pending":{"focus":null,"lrIds":["X"],"origin":null}})");
    // The first claim handed X over and emptied the slot, so a second one finds nothing.
    EXPECT_EQ(served.post("/open-in-wrenlo/claim").dump(), R"({"ok":true,"pending":null})");
}

TEST(OpenInWrenlo, ClaimKeepsARequestForFiftyNineWholeSeconds) {
    using namespace std::chrono;
    // One fixed moment serves as the time of the request, and the time of the claim is passed in
    // as at + age. An hour can thus be tested without sleeping.
    const auto at = steady_clock::now();
    struct Case {
        steady_clock::duration age;
        bool returned;
    };
    // The limit lies at 60 seconds exactly. An age of 59.999 s still counts as 59 whole seconds
    // and is returned; 60 s is not.
    const Case cases[] = {
        {seconds(0), true},
        {seconds(59), true},
        {seconds(59) + milliseconds(999), true},
        {seconds(60), false},
        {seconds(3600), false},
    };
    for (const Case& c : cases) {
        rt::Locked<std::optional<server::PendingOpen>> slot;
        slot.set(server::PendingOpen{{"A"}, "A", std::nullopt, at});
        auto taken = server::take_fresh_pending_open(slot, at + c.age);
        EXPECT_EQ(taken.has_value(), c.returned) << duration_cast<milliseconds>(c.age).count();
        if (taken) {
            EXPECT_EQ(taken->lr_ids, std::vector<std::string>{"A"});
        }
        EXPECT_FALSE(slot.get()) << "the slot is empty after any claim";
        // A second claim at the same age fails for the fresh cases too, so a request is handed out
        // once at most.
        EXPECT_FALSE(server::take_fresh_pending_open(slot, at + c.age));
    }
}

TEST(OpenInWrenlo, BringToFrontRaisesTheWindow) {
    Served served;
    EXPECT_EQ(served.post("/bring-to-front").dump(), R"({"ok":true})");
    auto event = served.next_event();
    ASSERT_TRUE(event);
    EXPECT_TRUE(std::holds_alternative<server::BringToFront>(*event));
    EXPECT_TRUE(server::shows_main_window(*event));
}

// ---- catalog open ----

TEST(CatalogOpen, RefusalsStartNothing) {
    Served served;
    // A path that is given but unusable is echoed with its own error. The bodies below get a
    // different answer without a path, because there is none to report.
    EXPECT_EQ(served.post("/catalog/open", R"({"path":"/nope.lrcat"})").dump(),
              R"({"error":"not_a_catalog","ok":false,"path":"/nope.lrcat"})");
    // Three ways of having nothing to open: a name without a row, no field at all, and empty
    // strings, which are treated like absent ones.
    for (const char* body : {R"({"name":"Z"})", "{}", R"({"name":"","path":""})"})
        EXPECT_EQ(served.post("/catalog/open", body).dump(),
                  R"({"error":"unknown catalog path","ok":false})")
            << body;
    EXPECT_TRUE(served.host->calls().empty()) << "Lightroom is not even probed";
    EXPECT_NE(server_tests::log_text().find(
                  "[open-in-lr] catalog/open: refused, unknown catalog path for name Some(\"Z\")"),
              std::string::npos);

    // The path would be accepted with a token, so the 401 comes from the missing token alone and
    // the host must stay untouched.
    auto anonymous = served.client(false).post("/catalog/open", "application/json",
                                               R"({"path":")" + served.main_path + "\"}");
    EXPECT_EQ(anonymous.status, 401);
    EXPECT_TRUE(served.host->calls().empty());
}

TEST(CatalogOpen, FreshHeartbeatDecidesBetweenAlreadyOpenAndSwitch) {
    Served served;
    // A heartbeat of 5 seconds counts as fresh, so its path is taken as what Lightroom has open
    // now. Here it is the wanted catalog and no switch follows.
    served.heartbeat(5, served.main_path);
    EXPECT_EQ(served.post("/catalog/open", R"({"name":"Main"})").dump(),
              json({{"already_open", true}, {"ok", true}, {"path", served.main_path}}).dump());
    EXPECT_EQ(served.host->count("switch"), 0);

    // Still fresh, but on the other catalog: the plug-in is known to be alive, so the switch
    // happens at once, without the wait a silent plug-in brings.
    served.heartbeat(5, served.other_path);
    EXPECT_EQ(served.post("/catalog/open", R"({"name":"Main"})").dump(),
              json({{"ok", true}, {"path", served.main_path}}).dump());
    EXPECT_EQ(served.host->calls().back(), "switch " + served.main_path);
    EXPECT_EQ(served.host->count("sleep"), 0);
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("[open-in-lr] catalog/open: connected on another catalog (or no path on "
                       "record): cur=Some(\"" +
                       served.other_path + "\")"),
              std::string::npos);
    EXPECT_NE(log.find("[open-in-lr] catalog/open: answer {\"ok\":true,\"path\":"),
              std::string::npos);

    // A path in the body wins over the name.
    served.heartbeat(5, std::nullopt);
    // The dump is already quoted and escaped, so it is spliced into the body below without quotes
    // of its own.
    const std::string other = json(served.other_path).dump();
    EXPECT_EQ(served.post("/catalog/open", R"({"name":"Main","path":)" + other + "}").dump(),
              json({{"ok", true}, {"path", served.other_path}}).dump());
    EXPECT_EQ(served.host->calls().back(), "switch " + served.other_path);
}

// With the guard on, a silent plug-in blocks the switch if it last reported the target or nothing
// at all. A report of another catalog lets it go ahead, and without the guard all three cases
// switch.
TEST(CatalogOpen, SilentPluginOfARunningLightroomAfterTheWholeWait) {
    struct Case {
        const char* reported; ///< "target", "none" or "other"
        bool guard;
        const char* error;    ///< nothing: switched
    };
    const Case cases[] = {
        {"target", true, "lr_busy_same_catalog"}, {"none", true, "lr_busy_unknown_catalog"},
        {"other", true, nullptr},                 {"target", false, nullptr},
        {"none", false, nullptr},                 {"other", false, nullptr},
    };
    Served served(std::make_shared<Host>(), false);
    // All six cases need Lightroom to be running, since a host that is not running is switched
    // without any wait.
    served.host->running_answers = {true};
    for (const Case& c : cases) {
        // One host serves all the cases and its counters only grow, so each case notes them
        // beforehand and checks the differences.
        const int sleeps = served.host->sleeps;
        const auto slept = served.host->slept();
        const int probes = served.host->count("running");
        const int switches = served.host->count("switch");
        std::optional<std::string> reported;
        if (std::string(c.reported) == "target") reported = served.main_path;
        if (std::string(c.reported) == "other") reported = served.other_path;
        // 45 seconds is too old to count as connected, unlike the 5 seconds of the test above,
        // while the reported path stays on record as the last known catalog.
        served.heartbeat(45, reported);

        const json answer = server::open_catalog_path_as(served.state(), served.main_path, c.guard);
        const std::string label = std::string(c.reported) + (c.guard ? " guard" : " clear");
        if (c.error)
            EXPECT_EQ(answer.dump(), json({{"error", c.error}, {"ok", false},
                                           {"path", served.main_path}})
                                         .dump())
                << label;
        else
            EXPECT_EQ(answer.dump(), json({{"ok", true}, {"path", served.main_path}}).dump())
                << label;
        // The whole wait is 40 sleeps of 300 ms, together 12000 ms. Each case must use it up,
        // including those that end in a refusal.
        EXPECT_EQ(served.host->sleeps - sleeps, 40) << label;
        EXPECT_EQ(served.host->slept() - slept, std::chrono::milliseconds(12000)) << label;
        EXPECT_EQ(served.host->count("running") - probes, 1) << "one process probe: " << label;
        EXPECT_EQ(served.host->count("switch") - switches, c.error ? 0 : 1) << label;
    }
    // This line comes from the guarded case without a reported path, the one where cur is None.
    EXPECT_NE(server_tests::log_text().find(
                  "[open-in-lr] catalog/open: LR running, plugin silent, catalog unknown "
                  "(cur=None) — no proof it holds another catalog, NOT killing Lightroom for"),
              std::string::npos);
}

TEST(CatalogOpen, AHeartbeatDuringTheWaitEndsItAtTheNextCheck) {
    Served served(std::make_shared<Host>(), false);
    served.host->running_answers = {true};
    // The heartbeat starts out stale, so the open begins to wait instead of deciding at once.
    served.heartbeat(100, std::nullopt);
    // The third sleep brings a fresh heartbeat on the wanted catalog. The check after it ends the
    // wait, so 3 sleeps are counted instead of 40 and the answer is already_open.
    served.host->on_sleep = [&](int n) {
        if (n == 3) served.heartbeat(0, served.main_path);
    };
    EXPECT_EQ(server::open_catalog_path_as(served.state(), served.main_path, true).dump(),
              json({{"already_open", true}, {"ok", true}, {"path", served.main_path}}).dump());
    EXPECT_EQ(served.host->sleeps, 3);
}

TEST(CatalogOpen, NotRunningSwitchesWithoutWaiting) {
    Served served(std::make_shared<Host>(), false);
    // This catalog has no row in the store, which shows that opening by path does not depend on
    // one. The host has no scripted answer and reports that Lightroom is not running.
    const json answer = server::open_catalog_path_as(served.state(), served.other_path, true);
    EXPECT_EQ(answer.dump(), json({{"ok", true}, {"path", served.other_path}}).dump());
    // The quote of the name reaches the host as part of its one argument, untouched.
    EXPECT_EQ(served.host->calls(),
              (std::vector<std::string>{"running", "switch " + served.other_path}));
    EXPECT_NE(server_tests::log_text().find("[open-in-lr] catalog/open: opening " +
                                            common::debug_quoted(served.other_path) +
                                            " (lr_running=false)"),
              std::string::npos);
}

TEST(CatalogOpen, AHostThatCannotSwitchIsNotASuccess) {
    {
        Served served;
        // A busy error from the switch is given its own code, lr_close_blocked, and the answer
        // carries no path as a success would.
        served.host->switch_error = Error{Errc::busy, "Lightroom is not responding"};
        EXPECT_EQ(served.post("/catalog/open", R"({"name":"Main"})").dump(),
                  R"({"error":"lr_close_blocked","ok":false})");
    }
    {
        Served served(nullptr); // this machine's host: no Lightroom to switch
        const json answer = served.post("/catalog/open", R"({"name":"Main"})");
        EXPECT_EQ(answer["error"], "lr_open_failed");
        EXPECT_EQ(answer["ok"], false);
        // The detail is checked for being there, not for its wording, because it comes from the
        // real host and not from a script.
        EXPECT_TRUE(answer["detail"].is_string() && !answer["detail"].get<std::string>().empty());
    }
}

// ---- open result and restart marks ----

TEST(LightroomOpenResult, LogsFiveMissingKeysAndSendsThemAll) {
    Served served;
    // Seven keys, two more than the log shows. The fifth contains a line break followed by text
    // that looks like the start of a log line, and must not begin a line of its own.
    const std::vector<std::string> missing = {"m1", "m2", "m3", "m4", "m5\n[wrenlo] forged",
                                              "m6", "m7"};
    auto answer = served.client().open_result(3, missing, "Birds \"2024\"");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    const std::string log = server_tests::log_text();
    const auto at = log.find("[open-in-lr] plug-in: 3 photo(s) found, 7 missing in the open "
                             "catalog \"Birds \\\"2024\\\"\" — m1, m2, m3, m4, m5");
    // This has to stop the test: substr would throw if it were given npos as its start.
    ASSERT_NE(at, std::string::npos) << log;
    // The cut runs from the match to the next line break, so the two checks below see this one log
    // line and nothing after it.
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("forged"), std::string::npos) << "the fifth key stays on its line";
    EXPECT_EQ(line.find("m6"), std::string::npos) << "only five keys are logged: " << line;

    auto event = served.next_event();
    ASSERT_TRUE(event);
    auto [name, payload] = server::page_event(*event);
    EXPECT_EQ(name, "wrenlo://lr-open-result");
    // Only the log is shortened and cleaned of line breaks. The page gets all seven keys exactly
    // as they were sent.
    EXPECT_EQ(payload["missing"], json(missing));
    EXPECT_EQ(payload["found"], 3);
    EXPECT_EQ(payload["catalog"], "Birds \"2024\"");

    EXPECT_EQ(served.post("/lightroom/open-result", "{}").dump(), R"({"ok":true})");
    // With nothing found and nothing missing there is nothing to tell the page. The request is
    // still logged, as the next check shows.
    EXPECT_FALSE(served.next_event());
    // The line break right after the empty name proves that no dash and no key list follow when
    // nothing is missing.
    EXPECT_NE(server_tests::log_text().find(
                  "[open-in-lr] plug-in: 0 photo(s) found, 0 missing in the open catalog \"\"\n"),
              std::string::npos);
}

TEST(LightroomRestartFlags, ClearResetsRecoveringAndRecycling) {
    Served served(std::make_shared<Host>(), false);
    {
        // The inner block releases batch_mutex before clear_lr_restart_flags is called. It is
        // taken again below to read the flags.
        std::lock_guard lock(served.app().work.batch_mutex);
        served.app().work.batch.recovering_lr = true;
        served.app().work.batch.recycling_lr = true;
    }
    server::clear_lr_restart_flags(served.state());
    std::lock_guard lock(served.app().work.batch_mutex);
    EXPECT_FALSE(served.app().work.batch.recovering_lr);
    EXPECT_FALSE(served.app().work.batch.recycling_lr);
}

} // namespace open_routes_test
