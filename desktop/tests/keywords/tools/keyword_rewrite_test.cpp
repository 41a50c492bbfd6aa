// The keyword rewrite job and its routes over the real loopback server: delivery decisions,
// root history, refusals, a folder sidecar rewritten in place, Lightroom photos queued, parked
// and confirmed through a fake plug-in, a silent plug-in, on a test clock.
#include "desktop/keywords/keyword_rewrite_routes.hpp"

#include "core/database/database_migrations.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/tests/support/requirements.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "core/xmp/lineage.hpp"
#include "desktop/keywords/keyword_deliveries.hpp"
#include "desktop/keywords/keyword_rewrite.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/keywords/routing/queued_actions.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

namespace keyword_rewrite_test {

using json = nlohmann::json;
using server::RewriteDelivery;

/// The job's clock for a test: frozen unless `advancing`, in which case each wait turn moves it
/// by the turn's length; `on_turn` sees the time of every turn.
struct RewriteClock {
    // Atomic because the job's thread advances it inside `sleep` while the test's thread sets it
    // in `heartbeat` and reads it. The unit is milliseconds, whereas heartbeats are stamped in
    // seconds.
    std::atomic<std::int64_t> ms{0};
    std::atomic<bool> advancing{false};
    // A plain function that the job's thread calls without a lock, so a test sets it before it
    // starts the job.
    std::function<void(std::int64_t)> on_turn;
};

/// A served state with the keyword taxonomy and hierarchical keywords on.
class RewriteServer {
public:
    // The HTTP server starts first, then the settings and the scripted clock go in, so a test body
    // finds them in place before it sends its first request. A failed start is recorded by EXPECT
    // and does not end the constructor, which leaves `server_` null.
    RewriteServer() : fixture_(true) {
        auto started = served_store::start_on_free_port(state());
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
        settings([](server::ServerSettings& s) {
            s.auto_write_keywords = true;
            s.auto_write_hierarchical = true;
        });
        // The lambdas below take a shared copy instead of `this`. They are stored in the state,
        // which is destroyed after the `clock_` member, so the copy keeps the clock alive for as
        // long as they can be called.
        auto clock = clock_;
        timing([clock](server::RewriteTiming& t) {
            t.now_ms = [clock] { return clock->ms.load(); };
            t.sleep = [clock](std::chrono::milliseconds turn) {
                // Runs before the clock moves, so the callback sees the time at which the turn
                // begins. Work the job did just before this turn is therefore reported at the time
                // it was done, not one turn later.
                if (clock->on_turn) clock->on_turn(clock->ms.load());
                if (clock->advancing) clock->ms += turn.count();
                // The scripted clock moves at once; a short real pause lets the test's own
                // thread (polling as the plug-in) run between the job's turns.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            };
        });
    }
    ~RewriteServer() {
        // The job thread holds the state: let it end before the database goes.
        wait_finished();
        // Still null when the start in the constructor failed. The wait before it reads the job
        // directly and needs no HTTP server, so it works in that case too.
        if (server_) server_->stop();
    }

    server::ServerState& state() { return fixture_.state(); }
    std::filesystem::path dir() const { return fixture_.dir(); }
    // Needs a server that started, as do `plugin` and `send`: they dereference `server_` without a
    // check.
    std::uint16_t port() const { return server_->port(); }
    std::shared_ptr<RewriteClock> clock() { return clock_; }
    fake_plugin::FakePlugin plugin() const { return fake_plugin::FakePlugin(server_->port()); }
    template <class F> void settings(F change) { state().app()->settings.with(change); }
    // Runs `change` under `timing_mutex`, because the job's timing hooks can be swapped while the
    // server is up, as the tests that replace `spawn` do.
    template <class F> void timing(F change) {
        auto& job = *state().app()->rewrite_job;
        std::lock_guard lock(job.timing_mutex);
        change(job.timing);
    }
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        return fixture_.sql(text, params);
    }

    test_http::Answer send(const std::string& method, const std::string& target,
                           const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"authorization", server_tests::bearer()}};
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }
    // A wrong status is recorded and the test goes on, with target and body in the message.
    // Parsing runs without exceptions, so a body that is not JSON comes back as a discarded value
    // and fails the caller's comparison instead of ending the test with a throw.
    json send_json(const std::string& method, const std::string& target, int status,
                   const std::string& body = "{}") {
        auto answer = send(method, target, body);
        EXPECT_EQ(answer.status, status) << target << ": " << answer.body;
        return json::parse(answer.body, nullptr, false);
    }
    json status() { return send_json("GET", "/keywords/rewrite/status", 200); }

    /// Waits (up to 20 s) until no job runs; the last status.
    json wait_finished() {
        // The limit is real time, whatever the scripted clock shows. A start marks the job running
        // before its body runs, so calling this right after a successful start does not return
        // early. When the limit passes, the status returned below still says `running`, which the
        // caller's own checks then catch.
        testing_support::wait_until(
            [&] {
                auto& job = *state().app()->rewrite_job;
                std::lock_guard lock(job.status_mutex);
                return !job.status.running;
            },
            std::chrono::seconds(20));
        auto& job = *state().app()->rewrite_job;
        std::lock_guard lock(job.status_mutex);
        return server::rewrite_status_json(job.status);
    }

    /// Adds photo `lr_id` at `dir()/file` in `catalog` of `kind` with a validated red fox
    /// whose keywords were written when `written`; returns the detection id.
    std::int64_t add_photo(const std::string& lr_id, const std::string& file,
                           const std::string& catalog, const std::string& kind,
                           bool written = true) {
        // Makes database rows only. A test that needs the image on disk writes it itself, and a
        // photo whose file was not written looks like one on an absent disk.
        const auto image = fixture_.add_photo(lr_id, catalog, kind);
        sql("UPDATE images SET lr_path = ? WHERE id = ?", {(dir() / file).string(), image});
        // A row with `keywords_written` false counts as unsent: the preview leaves it out of
        // `total` and has it in `totalUnsent`, and a start picks it up with `include_unsent`.
        auto detection = sql(
            "INSERT INTO detections (image_id, state, validated_species, candidates, candidates_geo, "
            "keywords_written) VALUES (?, 'validated', 'Vulpes vulpes', "
            "'[{\"label\":\"Vulpes vulpes\",\"score\":0.9}]', '[]', ?) RETURNING id",
            {image, written});
        return detection.get_int64(0, 0).value_or(0);
    }
    server::Photo photo(const std::string& lr_id) {
        // Looks up by `lr_id` alone, so ids must be unique within a test, across catalogs too. The
        // LEFT JOIN keeps a photo whose catalog has no row and gives it the kind `lightroom`. The
        // id is the first column but the last field of the result.
        auto row = sql("SELECT i.id, COALESCE(i.catalog, ''), COALESCE(c.kind, 'lightroom'), "
                       "COALESCE(i.lr_path, '') FROM images i LEFT JOIN catalogs c ON "
                       "c.name = i.catalog WHERE i.lr_id = ?",
                       {lr_id});
        return {lr_id, row.get_text(0, 1).value_or(""), row.get_text(0, 2).value_or(""),
                row.get_text(0, 3).value_or(""), row.get_int64(0, 0).value_or(0)};
    }
    /// The plan the job would make for the photo now.
    std::optional<server::PhotoPlan> plan(const std::string& lr_id, bool include_unsent) {
        const auto p = photo(lr_id);
        auto* app = state().app();
        keyword_rewrite::NamesMap names;
        {
            // The names are collected under the writer lock and then the taxonomy lock. Both are
            // released at the end of this block, before `plan_photo` is called; `names` is
            // declared outside so that it survives them. Without a loaded taxonomy a null pointer
            // is passed.
            auto writer = app->db.writer.lock();
            std::lock_guard tax(app->taxonomy_mutex);
            names = keyword_rewrite::common_names_all_langs(
                app->taxonomy ? &*app->taxonomy : nullptr,
                keyword_rewrite::binomials_of(writer.conn(), {p.id}));
        }
        return server::plan_photo(state(), p, names, include_unsent);
    }
    bool keywords_written(std::int64_t detection) {
        return sql("SELECT keywords_written FROM detections WHERE id = ?", {detection})
            .get_bool(0, 0)
            .value_or(false);
    }
    /// Stamps a heartbeat from catalog `catalog` and sets the job's clock to its time.
    void heartbeat(const std::string& catalog) {
        EXPECT_EQ(plugin().heartbeat(catalog).status, 200);
        // Converts the stamp from seconds to milliseconds, so the heartbeat's age is 0 on the
        // job's clock. While the clock is frozen the catalog cannot grow stale, however long the
        // test takes in real time.
        clock_->ms = state().app()->lr_last_seen.get().value_or(0) * 1000;
    }

private:
    // Declared first so that it is destroyed last: the HTTP server below works on the state this
    // fixture owns.
    metadata_tests::MetadataState fixture_;
    std::unique_ptr<server::HttpServer> server_;
    std::shared_ptr<RewriteClock> clock_ = std::make_shared<RewriteClock>();
};

// Picks the counters out of a status so that a test can compare them in one step, without the
// catalog, the flags or the skip reasons. A missing key shows as -1, which no expected count uses.
json counts_of(const json& status) {
    json out;
    for (const char* key : {"total", "done", "written", "pending", "skipped", "failed"})
        out[key] = status.value(key, -1);
    return out;
}

TEST(KeywordRewriteDelivery, DecisionByKindCatalogAndHeartbeat) {
    struct Case {
        const char* name;
        const char* catalog;
        const char* kind;
        std::optional<std::string> open;
        std::optional<std::int64_t> seen;
        RewriteDelivery expected;
    };
    // In seconds, like the heartbeat times in the table. A heartbeat at 999,971 is 29 s old and
    // still counts as open; one at 999,970 is 30 s old and does not, so the limit itself is
    // already closed.
    const std::int64_t now = 1'000'000;
    // The kind is decided first: `apple` and `lrcloud` get no delivery even with their own catalog
    // open and just heard, and the file kinds need no heartbeat at all. For the remaining kinds
    // the open catalog and the heartbeat's age count, except that a photo without a catalog goes
    // to the open one even when nothing was ever heard.
    const Case cases[] = {
        {"apple", "A", "apple", "A", now, RewriteDelivery::none},
        {"google", "G", "google", std::nullopt, std::nullopt, RewriteDelivery::none},
        {"cloud", "C", "lrcloud", "C", now, RewriteDelivery::none},
        {"folder", "F", "folder", std::nullopt, std::nullopt, RewriteDelivery::files},
        {"havrel", "H", "havrel", std::nullopt, std::nullopt, RewriteDelivery::files},
        {"independent", "", "independent", std::nullopt, std::nullopt, RewriteDelivery::files},
        {"no catalog, never heard", "", "lightroom", std::nullopt, std::nullopt,
         RewriteDelivery::lightroom_open},
        {"open and heard 29 s ago", "A", "lightroom", "A", now - 29,
         RewriteDelivery::lightroom_open},
        {"open but heard 30 s ago", "A", "lightroom", "A", now - 30,
         RewriteDelivery::lightroom_closed},
        {"heartbeat ahead of the clock", "A", "lightroom", "A", now + 50,
         RewriteDelivery::lightroom_open},
        {"another catalog open", "B", "lightroom", "A", now, RewriteDelivery::lightroom_closed},
        {"no catalog reported", "A", "lightroom", std::nullopt, now,
         RewriteDelivery::lightroom_closed},
        {"unknown kind counts as Lightroom", "A", "smugmug", "A", now,
         RewriteDelivery::lightroom_open},
        {"names compared exactly", "a", "lightroom", "A", now, RewriteDelivery::lightroom_closed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Takes every input as an argument, the current time included, so the table needs neither
        // a server nor a clock.
        EXPECT_EQ(server::delivery_decision(c.catalog, c.kind, c.open, c.seen, now), c.expected);
    }
}

TEST(KeywordRewriteRoots, HistoryKeepsTenTrimmedRootsMostRecentFirst) {
    metadata_tests::MetadataState fixture;
    auto writer = fixture.state().app()->db.writer.lock();
    db::Connection& conn = writer.conn();
    EXPECT_TRUE(server::root_history(conn).empty());
    // Damaged history must not block later writes either: the calls below start a new list over
    // this value.
    ASSERT_TRUE(database_migrations::set_setting(conn, "keyword_root_history", "{not json"));
    EXPECT_TRUE(server::root_history(conn).empty()) << "unreadable counts as empty";

    server::remember_root(conn, "  Birds ");
    server::remember_root(conn, "Wrenlo Tree Of Life");
    server::remember_root(conn, "   ");
    server::remember_root(conn, "Nature");
    server::remember_root(conn, "Birds");
    // The padded name was trimmed, while the default root and the blank name were not stored. The
    // second "Birds" moved the existing entry to the front instead of adding another, so five
    // calls leave two entries.
    EXPECT_EQ(server::root_history(conn), (std::vector<std::string>{"Birds", "Nature"}));

    // Two entries plus nine make eleven, one over the limit. The list ends as R9 down to R1,
    // followed by "Birds".
    for (int i = 1; i <= 9; ++i)
        server::remember_root(conn, "R" + std::to_string(i));
    const auto history = server::root_history(conn);
    ASSERT_EQ(history.size(), 10u);
    EXPECT_EQ(history.front(), "R9");
    EXPECT_EQ(history.back(), "Birds") << "the eleventh pushed the oldest (Nature) out";
    // The sweep order is the current root, then the default root, then the history. "Mine" is both
    // current and in the history, yet is listed once.
    EXPECT_EQ(keyword_rewrite::roots_to_sweep("Mine", {"R10", "Mine"}),
              (std::vector<std::string>{"Mine", "Wrenlo Tree Of Life", "R10"}));
}

TEST(KeywordRewriteRoutes, StatusRefusalsAndAnEmptyJob) {
    RewriteServer server;
    // Compares the raw body, not parsed JSON, so the order of the keys, the null catalog and the
    // empty `skippedBecause` object are part of what is checked.
    EXPECT_EQ(server.send("GET", "/keywords/rewrite/status").body,
              R"({"running":false,"catalog":null,"includeUnsent":false,"total":0,"done":0,)"
              R"("written":0,"pending":0,"skipped":0,"skippedBecause":{},"failed":0,"cancelled":false,)"
              R"("finished":false})");
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/cancel", 200), json({{"ok", true}}));

    server.settings([](server::ServerSettings& s) { s.auto_write_hierarchical = false; });
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/start", 409),
              json({{"error", "hierarchical_off"}}));
    // With hierarchical keywords off the start is refused, but the preview still answers 200 and
    // reports the switch, so a client can show why.
    EXPECT_FALSE(server.send_json("GET", "/keywords/rewrite/preview", 200)["hierarchical"]);
    server.settings([](server::ServerSettings& s) { s.auto_write_hierarchical = true; });

    // Valid JSON with a wrong type gives 422, while text that does not parse gives 400.
    EXPECT_EQ(server.send("POST", "/keywords/rewrite/start", R"({"catalog":5})").status, 422);
    EXPECT_EQ(server.send("POST", "/keywords/rewrite/start", "not json").status, 400);

    // Nothing to rewrite: the job ends at once (the cancel before it does not stop it) and
    // says so on stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/start", 200, R"({"catalog":""})"),
              json({{"ok", true}, {"total", 0}}));
    // The wait must come before the capture is read, because the summary line is written by the
    // job's thread. The check below relies on that line being out by the time `running` turns
    // false.
    const json done = server.wait_finished();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(done["catalog"], nullptr) << "an empty catalog means all catalogs";
    EXPECT_TRUE(done["finished"]);
    EXPECT_FALSE(done["cancelled"]);
    EXPECT_NE(log.find("[wrenlo] keyword rewrite: 0 written, 0 pending, 0 skipped, 0 failed / 0\n"),
              std::string::npos)
        << log;
}

TEST(KeywordRewriteRoutes, SecondStartWhileRunningAndAThreadThatCannotStart) {
    RewriteServer server;
    std::function<void()> held;
    server.timing([&held](server::RewriteTiming& t) {
        // Keeps the job's body instead of running it and reports success. The job then counts as
        // running for as long as the test likes, without a race against a real thread.
        t.spawn = [&held](std::function<void()> body) {
            held = std::move(body);
            return true;
        };
    });
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/start", 200), json({{"ok", true}, {"total", 0}}));
    // The refusal carries the running job's status, so the caller can show its progress without a
    // second request.
    const json again = server.send_json("POST", "/keywords/rewrite/start", 409);
    EXPECT_EQ(again["error"], "already_running");
    EXPECT_TRUE(again["status"]["running"]);
    ASSERT_TRUE(held);
    testing::internal::CaptureStderr();
    held(); // the job runs to its end here
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(server.status()["running"]);

    // A spawn that reports failure must also reset the status. If `running` stayed true, later
    // starts would be refused as `already_running`.
    server.timing(
        [](server::RewriteTiming& t) { t.spawn = [](std::function<void()>) { return false; }; });
    testing::internal::CaptureStderr();
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/start", 500),
              json({{"ok", false}, {"error", "job_not_started"}}));
    testing::internal::GetCapturedStderr();
    const json status = server.status();
    EXPECT_FALSE(status["running"]) << "never left running";
    EXPECT_TRUE(status["finished"]);
}

/// exiftool's reading of `tag` in `file` as a JSON array (one value reads as a one-item list).
json exiftool_list(const std::filesystem::path& file, const std::string& tag) {
    auto run = testing_support::run_command("exiftool -j -" + tag + " '" + file.string() + "'");
    auto parsed = json::parse(run.out, nullptr, false);
    // Output that cannot be read gives null. A tag that is missing from readable output gives a
    // list holding one null, so the two cases differ in a failure message.
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return json();
    json value = parsed[0].value(tag, json());
    return value.is_array() ? value : json::array({value});
}

TEST(KeywordRewriteJob, FolderSidecarRewrittenInPlace) {
    const auto source = testing_support::testdata_dir() / "photos/sidecar/IMG_5910.xmp";
    WRENLO_REQUIRE(testing_support::missing_path(source));
    RewriteServer server;
    const auto detection = server.add_photo("x", "x.nef", "Folder", "folder");
    server.add_photo("cloud", "c.jpg", "Cloud", "lrcloud"); // never selected
    server.add_photo("gone", "gone.nef", "Folder", "folder"); // its disk is unplugged
    // Plain text is enough here, because the keywords go to the sidecar beside the file. No
    // `gone.nef` is written, which is what makes that photo's disk count as absent.
    testing_support::write_file(server.dir() / "x.nef", "raw");

    // The sidecar carries the fox under the old root, beside the user's own keywords.
    server.settings([](server::ServerSettings& s) { s.keyword_root_node = "Nature"; });
    // The expected path is taken from the job's own planning, so the test does not spell out the
    // taxonomy. It must run after the root was changed, since the first element of the path is the
    // configured root.
    const auto plan = server.plan("x", false);
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->new_lineages.size(), 1u);
    const xmp::Lineage fresh = plan->new_lineages.front();
    ASSERT_EQ(fresh.front(), "Nature");
    xmp::Lineage old = fresh;
    // The same path under the default root, which `roots_to_sweep` lists beside the current one.
    // Only the first element differs, so a rewrite that failed to remove it would leave the fox in
    // the sidecar twice.
    old.front() = "Wrenlo Tree Of Life";
    const auto sidecar = xmp::sidecar_path(server.dir() / "x.nef");
    testing_support::write_file(
        sidecar, xmp::edit_lineage_in_packet(testing_support::read_file(source), false, old, old.front()));
    // Three keywords of the user plus the old fox path. The count is checked before the job so
    // that a failed setup is not taken for a failed rewrite.
    ASSERT_EQ(xmp::hierarchical_paths_in_packet(testing_support::read_file(sidecar)).size(), 4u);

    const json preview = server.send_json("GET", "/keywords/rewrite/preview", 200);
    EXPECT_EQ(preview["catalogs"],
              json::parse(R"([{"name":"Cloud","kind":"lrcloud","photos":1,"unsent":0,"delivery":"none"},
                              {"name":"Folder","kind":"folder","photos":2,"unsent":0,"delivery":"files"}])"));
    testing::internal::CaptureStderr();
    const json started = server.send_json("POST", "/keywords/rewrite/start", 200);
    // The preview and the start must select the same photos. Both leave out the `lrcloud` photo,
    // whose delivery is `none`, so the total is 2 and not 3.
    EXPECT_EQ(started["total"], preview["total"]);
    const json status = server.wait_finished();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts_of(status), json::parse(R"({"total":2,"done":2,"written":1,"pending":1,"skipped":0,"failed":0})"));
    EXPECT_TRUE(status["finished"]);
    EXPECT_TRUE(server.keywords_written(detection));
    // The unplugged photo counts pending with the mark that replays it when its disk returns.
    EXPECT_EQ(server.sql("SELECT COUNT(*) FROM file_sync_pending WHERE lr_id = 'gone'").get_int64(0, 0),
              1);

    const std::string packet = testing_support::read_file(sidecar);
    // Still four paths: the new one took the place of the old one, and the user's three kept their
    // order.
    EXPECT_EQ(xmp::hierarchical_paths_in_packet(packet),
              (std::vector<std::string>{"Alvin the Squirrel", "Berkley", "USA", xmp::leaf_path(fresh)}));
    WRENLO_REQUIRE(testing_support::missing_tool("exiftool"));
    // Reads the file again with an independent tool, so a mistake shared by the project's own XMP
    // reader and writer would still show.
    EXPECT_EQ(exiftool_list(sidecar, "HierarchicalSubject"),
              json({"Alvin the Squirrel", "Berkley", "USA", xmp::leaf_path(fresh)}));
    // The flat list is checked only for the user's keywords, since the rewrite may put names of
    // its own there as well.
    const json subject = exiftool_list(sidecar, "Subject");
    for (const char* keyword : {"Alvin the Squirrel", "Berkley", "USA"})
        EXPECT_NE(std::find(subject.begin(), subject.end(), keyword), subject.end()) << subject.dump();
}

TEST(KeywordRewriteJob, JpegsLeftAloneByTheirSwitchAreWrittenOnceItIsTurnedOn) {
    RewriteServer server;
    const auto earlier = server.add_photo("j1", "j1.jpg", "Folder", "folder", false);
    const auto latest = server.add_photo("j2", "j2.jpg", "Folder", "folder", false);
    // No WHERE clause, so both detections go back to unreviewed. The confirmation then runs
    // through the real validate route instead of being faked by the inserted row.
    server.sql("UPDATE detections SET state = 'to_review', validated_species = NULL");
    // A real JPEG is needed because the packet is embedded in the image file itself, not in a
    // sidecar.
    const auto picture = fixtures::jpeg(16, 16);
    for (const char* name : {"j1.jpg", "j2.jpg"})
        testing_support::write_file(server.dir() / name, std::string(picture.begin(), picture.end()));
    auto lineages_in = [&](const char* name) {
        // A JPEG without a packet reads as an empty list, which is how the checks below tell that
        // the file was left alone.
        auto packet = xmp::read_packet_jpeg(server.dir() / name);
        return packet ? xmp::hierarchical_paths_in_packet(*packet) : std::vector<std::string>{};
    };

    // Each confirmation under the defaults says its JPEG was left alone because of the switch.
    for (const auto detection : {earlier, latest}) {
        const json answer = server.send_json("POST", "/detections/" + std::to_string(detection) + "/validate",
                                             200, R"({"species":"Vulpes vulpes"})");
        EXPECT_EQ(answer["fileSync"], json::parse(R"({"skipped":"jpeg","status":"none","target":"none"})"))
            << answer;
    }
    EXPECT_TRUE(lineages_in("j1.jpg").empty());
    EXPECT_TRUE(lineages_in("j2.jpg").empty());

    // With the switch still off, a rewrite skips both and says why.
    testing::internal::CaptureStderr();
    server.send_json("POST", "/keywords/rewrite/start", 200, "{}");
    const json refused = server.wait_finished();
    testing::internal::GetCapturedStderr();
    // A skipped photo counts as neither failed nor pending, and its reason is counted under its
    // own key, so the two `jpeg_off` entries account for both skips.
    EXPECT_EQ(counts_of(refused)["skipped"], 2) << refused;
    EXPECT_EQ(refused["skippedBecause"], json::parse(R"({"jpeg_off":2})")) << refused;

    // The notice's button: the switch on, then the rewrite job over the confirmed photos.
    server.send_json("POST", "/settings", 200, R"({"auto_write_keywords_jpeg":true})");
    testing::internal::CaptureStderr();
    const json started = server.send_json("POST", "/keywords/rewrite/start", 200, "{}");
    // The photos skipped by the first run are selected again: a skip does not take a photo out of
    // later rewrites.
    EXPECT_EQ(started["total"], 2) << started;
    const json status = server.wait_finished();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts_of(status)["written"], 2) << status;
    for (const char* name : {"j1.jpg", "j2.jpg"})
        EXPECT_EQ(lineages_in(name), (std::vector<std::string>{
                                         "Wrenlo Tree Of Life|Animalia|Chordata|Mammalia|Carnivora|"
                                         "Canidae|Vulpes|Vulpes vulpes|Red Fox"}))
            << name;
}

TEST(KeywordRewriteJob, OpenCatalogQueuedAndConfirmedOtherCatalogParked) {
    RewriteServer server;
    const auto a_detection = server.add_photo("a1", "a1.nef", "A", "lightroom", false);
    server.add_photo("b1", "b1.nef", "B", "lightroom", false);
    // Makes A the open catalog and leaves the clock frozen, so a1 cannot be parked as unanswered
    // while this thread polls and checks.
    server.heartbeat("A");

    const json preview = server.send_json("GET", "/keywords/rewrite/preview", 200);
    EXPECT_EQ(preview["catalogs"][0]["delivery"], "lightroom_open");
    EXPECT_EQ(preview["catalogs"][1]["delivery"], "lightroom_closed");
    // Both detections are unsent, so the plain total is 0 while `totalUnsent` is 2. The start
    // below asks for the unsent ones and must report that second number.
    EXPECT_EQ(preview["total"], 0);
    testing::internal::CaptureStderr();
    const json started = server.send_json("POST", "/keywords/rewrite/start", 200,
                                          R"({"catalog":null,"include_unsent":true})");
    EXPECT_EQ(started["total"], preview["totalUnsent"]);
    EXPECT_EQ(started["total"], 2);

    // b1 waits in pending_keywords as its wire; a1 goes to the plug-in and is awaited.
    auto plugin = server.plugin();
    json sent;
    // The job queues on its own thread, so early polls may come back empty. This thread plays the
    // plug-in until an action is handed out.
    testing_support::wait_until([&] {
        sent = json::parse(plugin.poll(true).body, nullptr, false);
        return sent.is_object() && !sent["actions"].empty();
    });
    ASSERT_EQ(sent["actions"].size(), 1u) << sent.dump();
    const json action = sent["actions"][0];
    EXPECT_EQ(action["type"], "rewrite_keywords");
    EXPECT_EQ(action["lr_id"], "a1");
    // The action carries the ids of the detections it covers. The acknowledgement later uses them
    // to set `keywords_written`.
    EXPECT_EQ(action["mark"], json({a_detection}));
    // b1 comes after a1: wait for its parking before reading the row.
    testing_support::wait_until([&] { return server.status()["pending"] == 1; });
    EXPECT_TRUE(server.status()["running"]) << "the job waits for the plug-in's answer";

    auto parked = server.sql("SELECT op, keywords FROM pending_keywords WHERE lr_id = 'b1' AND catalog = 'B'");
    ASSERT_EQ(parked.row_count(), 1u);
    EXPECT_EQ(parked.get_text(0, 0), "rewrite");
    const auto wire = keyword_rewrite::rewrite_wire_from_json(json::parse(parked.get_text(0, 1).value_or("")));
    ASSERT_TRUE(wire) << parked.get_text(0, 1).value_or("");
    // Planned with the unsent included, as the job did, because b1's detection was never written.
    // The parked text must give back the keywords of this plan after its trip through JSON.
    const auto b_plan = server.plan("b1", true);
    ASSERT_TRUE(b_plan);
    EXPECT_EQ(wire->keywords, keyword_rewrite::RewriteWire::make(b_plan->new_lineages, b_plan->roots,
                                                                 b_plan->shapes).keywords);
    EXPECT_EQ(wire->mark.size(), 1u);

    EXPECT_EQ(plugin.acknowledge({action["ack_id"].get<std::uint64_t>()}, {}, "A").status, 200);
    const json status = server.wait_finished();
    testing::internal::GetCapturedStderr();
    // Parking finishes a photo for the job: `done` is 2, made of one written and one pending,
    // though b1 has not reached its catalog yet.
    EXPECT_EQ(counts_of(status), json::parse(R"({"total":2,"done":2,"written":1,"pending":1,"skipped":0,"failed":0})"));
    EXPECT_TRUE(server.keywords_written(a_detection)) << "a confirmed rewrite marks its detections";

    // The flush of B plans the parked rewrite afresh once a later write reached b1 live.
    server::mark_live_keyword_op(server.state(), "b1", "B", "write", {"X"});
    const auto replanned = server::replan_for_flush(server.state(), "b1", "B", true);
    ASSERT_TRUE(replanned);
    server.heartbeat("B");
    // The heartbeat above made B the open catalog, so its one parked rewrite can now be queued.
    // The comparison below expects the action built from the fresh plan.
    EXPECT_EQ(server.send_json("POST", "/pending-keywords/flush", 200, R"({"catalog":"B"})")["ops"], 1);
    EXPECT_EQ(keyword_routing_tests::queued_actions(server.state()),
              (std::vector<json>{server::pending_action_json(*replanned)}));
}

// A cancel withdraws what the plug-in has not taken yet; an action it already took stays in
// flight, and its late acknowledgement still marks the detections.
TEST(KeywordRewriteJob, CancelKeepsDeliveredActionsAwaitingTheirAcknowledgement) {
    RewriteServer server;
    const auto delivered = server.add_photo("a1", "a1.nef", "A", "lightroom", false);
    server.heartbeat("A");
    testing::internal::CaptureStderr();
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/start", 200,
                               R"({"catalog":null,"include_unsent":true})")["total"],
              1);
    auto plugin = server.plugin();
    json sent;
    // Waits until the plug-in has been handed the action. A cancel before that point would
    // withdraw it, and there would be nothing to acknowledge.
    testing_support::wait_until([&] {
        sent = json::parse(plugin.poll(true).body, nullptr, false);
        return sent.is_object() && !sent["actions"].empty();
    });
    ASSERT_EQ(sent["actions"].size(), 1u) << sent.dump();
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/cancel", 200), json({{"ok", true}}));
    // The clock is frozen, so the cancel and not a timeout ends the job here. It ends without the
    // acknowledgement, and the detection is still unmarked.
    const json status = server.wait_finished();
    EXPECT_TRUE(status["cancelled"]);
    EXPECT_FALSE(server.keywords_written(delivered));

    // The job is over by now, so marking the detection must depend on the acknowledged action
    // itself and not on a job waiting for it.
    EXPECT_EQ(plugin.acknowledge({sent["actions"][0]["ack_id"].get<std::uint64_t>()}, {}, "A").status,
              200);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server.keywords_written(delivered)) << "the late acknowledgement marks it";
}

TEST(KeywordRewriteJob, SilentPluginsActionsParkedAboutThirtyTwoSecondsLater) {
    RewriteServer server;
    server.add_photo("a1", "a1.nef", "A", "lightroom");
    server.heartbeat("A");
    const std::int64_t heard_ms = server.clock()->ms.load();
    // -1 means not parked yet. It is atomic because the job's thread writes it and the test's
    // thread reads it afterwards.
    std::atomic<std::int64_t> parked_at{-1};
    auto* job = server.state().app()->rewrite_job.get();
    // Takes `status_mutex`, so it relies on the job not holding that lock while it sleeps. It
    // keeps the first turn that shows a pending photo; without a turn after the parking it would
    // stay at -1 and the check below would fail.
    server.clock()->on_turn = [job, &parked_at](std::int64_t now) {
        std::lock_guard lock(job->status_mutex);
        if (job->status.pending > 0 && parked_at.load() < 0) parked_at = now;
    };
    // Set after `on_turn` and before the start. From here about 32 s of job time pass in a few
    // real milliseconds per turn.
    server.clock()->advancing = true;

    testing::internal::CaptureStderr();
    EXPECT_EQ(server.send_json("POST", "/keywords/rewrite/start", 200)["total"], 1);
    const json status = server.wait_finished();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(counts_of(status), json::parse(R"({"total":1,"done":1,"written":0,"pending":1,"skipped":0,"failed":0})"));
    // A heartbeat is stale at 30 s, and the parking is expected about two seconds later. With the
    // last heartbeat at 5,000 ms, any time from 37,000 up to but not including 37,500 passes; the
    // half second leaves room for the length of a turn.
    EXPECT_GE(parked_at - heard_ms, 32'000);
    EXPECT_LT(parked_at - heard_ms, 32'500);
    EXPECT_TRUE(keyword_routing_tests::queued_actions(server.state()).empty()) << "taken back";
    // The rewrite is in one place only: gone from the live queue and stored once as a row, so a
    // returning plug-in does not get it twice.
    EXPECT_EQ(server.sql("SELECT COUNT(*) FROM pending_keywords WHERE lr_id = 'a1' AND catalog = 'A' "
                         "AND op = 'rewrite'")
                  .get_int64(0, 0),
              1);
}

TEST(KeywordRewriteCallbacks, OnlyAwaitedPhotosCount) {
    RewriteServer server;
    const auto detection = server.add_photo("p", "p.nef", "A", "lightroom", false);
    auto& job = *server.state().app()->rewrite_job;
    {
        std::lock_guard lock(job.waiting_mutex);
        // Filled by hand because no job runs in this test. The callbacks look here to decide
        // whether a photo counts towards the status.
        job.waiting = {"dropped", "parked"};
    }
    auto rewrite = [](const std::string& lr_id, std::vector<std::int64_t> mark) {
        keyword_rewrite::RewriteWire wire;
        wire.mark = std::move(mark);
        return server::PendingAction{server::PendingAction::RewriteKeywords{lr_id, wire}};
    };
    // An action of another type for an awaited photo. It must neither count nor use up the photo's
    // place in `waiting`.
    const server::PendingAction other = server::PendingAction::WriteKeywords{"dropped", {"X"}};
    // Of these three, the first rewrite counts as failed and takes the photo off the waiting set.
    // The second rewrite for the same photo then finds nothing awaited and adds nothing.
    server::on_dropped(server.state(),
                       {other, rewrite("dropped", {detection}), rewrite("dropped", {})});
    server::on_parked(server.state(), {rewrite("parked", {}), rewrite("elsewhere", {})});
    EXPECT_FALSE(server.keywords_written(detection)) << "a dropped rewrite flags nothing";
    // A replayed rewrite the job does not wait for: its marks, no count.
    server::on_confirmed(server.state(), {rewrite("p", {detection})});
    EXPECT_TRUE(server.keywords_written(detection));
    // `done` is 2: one failed from the drop and one pending from the parking. "elsewhere" and "p"
    // were not awaited and leave no count, and `total` stays 0 because no start set it.
    EXPECT_EQ(counts_of(server.status()),
              json::parse(R"({"total":0,"done":2,"written":0,"pending":1,"skipped":0,"failed":1})"));
}

} // namespace keyword_rewrite_test
