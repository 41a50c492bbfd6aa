// GET "/images/{lr_id}/file-sync", the file-sync backlog, POST "/detections/{id}/keywords" and
// the Lightroom field write with its acknowledgement, over the real loopback server.
#include "desktop/detections/detection_keywords.hpp"
#include "desktop/metadata/file_sync_status.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/backfills.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/keywords/flush_planners.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/lr_fields.hpp"
#include "desktop/metadata/meta_settings.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/lightroom/pending_action.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/tests/metadata/metadata_fixture.hpp"
#include "desktop/tests/server/fake_plugin.hpp"
#include "desktop/tests/server/http_client.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/served_store.hpp"
#include "desktop/tests/support/fifo_photo.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace file_sync_routes_test {

using json = nlohmann::json;

/// A served state with the keyword taxonomy: photos of the Lightroom catalog "Main", the folder
/// catalog "Folder" and the Apple catalog "Apple", each photo with one validated red fox.
class FileSyncServer {
public:
    FileSyncServer() : fixture_(true) {
        // A failed start is recorded as a test failure and leaves the server pointer empty, which
        // the destructor allows for. The request helpers need a running server.
        auto started = served_store::start_on_free_port(state());
        EXPECT_TRUE(started) << started.error().message;
        if (started) server_ = std::move(*started);
        // Both switches are set explicitly, so each test starts with automatic writing on and
        // changes only what its own case needs.
        settings([](server::ServerSettings& s) {
            s.auto_write_keywords = true;
            s.auto_write_hierarchical = true;
        });
    }
    // The server is stopped before the members are destroyed, so no request is still being handled
    // while the state goes away.
    ~FileSyncServer() {
        if (server_) server_->stop();
    }

    server::ServerState& state() { return fixture_.state(); }
    std::filesystem::path dir() const { return fixture_.dir(); }
    std::uint16_t port() const { return server_->port(); }
    template <class F> void settings(F change) { state().app()->settings.with(change); }
    db::QueryResult sql(std::string_view text, const std::vector<db::Param>& params = {}) {
        return fixture_.sql(text, params);
    }

    // Sends each request with the bearer token. The JSON content type is added for POST alone,
    // since the GET requests have no body.
    test_http::Answer send(const std::string& method, const std::string& target,
                           const std::string& body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {
            {"authorization", server_tests::bearer()}};
        if (method == "POST") headers.emplace_back("content-type", "application/json");
        return test_http::fetch(server_->port(), method, target, headers, body);
    }
    json status(const std::string& lr_id) {
        auto answer = send("GET", "/images/" + lr_id + "/file-sync");
        EXPECT_EQ(answer.status, 200) << answer.body;
        // Parsing runs without exceptions. A body that is not JSON becomes a discarded value, so
        // the caller's comparison fails instead of the test being torn down by a throw.
        return json::parse(answer.body, nullptr, false);
    }
    test_http::Answer write_keywords(std::int64_t detection, const json& body) {
        return send("POST", "/detections/" + std::to_string(detection) + "/keywords", body.dump());
    }

    /// Adds photo `lr_id` at `dir()/file` in `catalog` of `kind` with a validated fox; returns
    /// the detection id. The file itself is not created.
    std::int64_t add_photo(const std::string& lr_id, const std::string& file,
                           const std::string& catalog, const std::string& kind) {
        const auto image = fixture_.add_photo(lr_id, catalog, kind);
        // The path is set here because the fixture's row does not point into this directory. Two
        // photos may share one file name, as a folder photo and a Lightroom photo do in the status
        // test.
        sql("UPDATE images SET lr_path = ? WHERE id = ?", {(dir() / file).string(), image});
        // The detection is inserted as already validated, with the fox as its candidate too. The
        // id comes back from the same statement and is 0 if none was returned.
        auto detection = sql(
            "INSERT INTO detections (image_id, state, validated_species, candidates, candidates_geo) "
            "VALUES (?, 'validated', 'Vulpes vulpes', '[{\"label\":\"Vulpes vulpes\",\"score\":0.9}]', "
            "'[]') RETURNING id",
            {image});
        return detection.get_int64(0, 0).value_or(0);
    }
    // A missing row or a NULL reads as false, so a test that expects true also proves that the
    // detection exists.
    bool keywords_written(std::int64_t detection) {
        return sql("SELECT keywords_written FROM detections WHERE id = ?", {detection})
            .get_bool(0, 0)
            .value_or(false);
    }
    bool pending(const std::string& lr_id) { return server::file_sync_is_pending(state(), lr_id); }

private:
    metadata_tests::MetadataState fixture_;
    // Declared after the fixture and so destroyed before it, because the server works on the
    // fixture's state.
    std::unique_ptr<server::HttpServer> server_;
};

void write_tiff(const std::filesystem::path& path) {
    // Writes just the eight bytes of a little-endian TIFF header and no image. The length is given
    // explicitly because the text contains zero bytes, which would otherwise end the string after
    // "II*".
    testing_support::write_file(path, std::string("II*\0\x08\0\0\0", 8));
}

bool has_keyword(const std::vector<std::string>& keywords, const std::string& wanted) {
    return std::find(keywords.begin(), keywords.end(), wanted) != keywords.end();
}

// The photo goes through the whole life of a backlog entry: added by a write that could not reach
// the file, kept while the file is away, replayed once it is back, and dropped when automatic
// writing is off.
TEST(FileSyncBacklog, MissingFileIsMarkedAndReplayedWhenBack) {
    FileSyncServer server;
    const auto detection = server.add_photo("x", "x.tif", "Folder", "folder");
    const auto photo = server.dir() / "x.tif";

    // The file is away: the forced write cannot reach it and the photo joins the backlog.
    testing::internal::CaptureStderr();
    auto answer = server.write_keywords(detection, {{"keywords", {"Animalia", "Red Fox"}}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(json::parse(answer.body),
              json::parse(R"({"ok":true,"fileSync":{"status":"pending","target":"sidecar"}})"));
    // The detection stays unmarked because nothing reached a file. A mark here would claim
    // keywords that no sidecar holds.
    EXPECT_FALSE(server.keywords_written(detection));
    EXPECT_EQ(server.status("x"),
              json::parse(R"({"auto":true,"available":false,"consent":null,"pending":true,"target":"sidecar"})"));
    // The pass counts photos it caught up with, so a photo that is still out of reach adds nothing
    // and keeps its place.
    EXPECT_EQ(server::run_file_sync_backlog(server.state()), 0u);
    EXPECT_TRUE(server.pending("x")) << "kept while the file is away";

    // Its keywords were written before: the replay puts the fox's lineage into the sidecar.
    server.sql("UPDATE detections SET keywords_written = TRUE WHERE id = ?", {detection});
    // The file appears at the path the row has held all along. No route is called for this photo,
    // so the pass has to notice the file on its own.
    write_tiff(photo);
    testing::internal::CaptureStderr();
    // The step runs the pass it is given, hands its count back and writes the log line, which is
    // why stderr is kept here and not thrown away as above.
    const auto replayed = server::file_sync_step(
        [&]() -> Result<std::uint64_t> { return server::run_file_sync_backlog(server.state()); });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(replayed, 1u);
    EXPECT_NE(log.find("[file-sync] 1 photo(s) rattrapée(s)"), std::string::npos) << log;
    EXPECT_FALSE(server.pending("x"));
    const auto sidecar = xmp::sidecar_path(photo);
    // Existence is asserted before reading, so a sidecar that was not written is reported as such
    // and not as missing keywords.
    ASSERT_TRUE(std::filesystem::exists(sidecar));
    const auto keywords = xmp::read_keywords(sidecar);
    EXPECT_TRUE(has_keyword(keywords, "Red Fox")) << json(keywords).dump();
    // At least one row is asked for, since how many separate writes a replay makes is not what
    // this test fixes.
    EXPECT_GE(server.sql("SELECT COUNT(*) FROM changes WHERE lr_id = 'x' AND kind = 'metadata_written'")
                  .get_int64(0, 0)
                  .value_or(0),
              1)
        << "the replayed writes are announced";
    // Called once more after the replay, it reports success, so repeating the sync on files that
    // are up to date does no harm.
    EXPECT_TRUE(server::resync_photo_files(server.state(), "x")) << "nothing left to write";

    // With automatic writing off the backlog lets the photo go; the status still names it.
    server::mark_file_sync_pending(server.state(), "x");
    server.settings([](server::ServerSettings& s) { s.auto_write_keywords = false; });
    // The photo leaves the backlog without being counted: 0 means that nothing was caught up, not
    // that nothing was removed.
    EXPECT_EQ(server::run_file_sync_backlog(server.state()), 0u);
    EXPECT_FALSE(server.pending("x"));
    EXPECT_EQ(server.status("x"),
              json::parse(R"({"auto":false,"available":true,"consent":null,"pending":false,"target":"sidecar"})"));
}

/// A test clock for the backlog task: each pause is recorded and lasts until the test lets it
/// end (or stops the task).
struct PauseClock {
    // Guards the three values below, which the task's thread and the test's thread both use.
    std::mutex mutex;
    // Shared by both directions: the task announces a new pause and the test announces its end.
    // Each side waits with its own condition, so notify_all is used to reach whichever one is
    // waiting.
    std::condition_variable changed;
    std::vector<std::chrono::seconds> asked;
    // Counts the pauses that may end. Because it is a count and not a flag, permission given
    // before the task reaches its wait is not lost.
    std::size_t allowed = 0;
    bool stop = false;

    // Runs on the task's thread in place of a real sleep. It returns true when the test has let
    // this pause end and false when the task is to stop, which is the loop's signal to leave.
    bool pause(std::chrono::seconds period) {
        std::unique_lock lock(mutex);
        asked.push_back(period);
        // The pause takes its own number before waiting. The second pause has number 2, so after a
        // single end_pause() the allowed count of 1 releases the first pause and still holds the
        // second.
        const std::size_t mine = asked.size();
        changed.notify_all();
        changed.wait(lock, [&] { return stop || allowed >= mine; });
        // Stopping wins over permission: once stop is set the answer is false even for a pause
        // that was already allowed to end.
        return !stop;
    }
    /// Waits until the task has asked for `n` pauses in all.
    void wait_for_pauses(std::size_t n) {
        std::unique_lock lock(mutex);
        // Returns at once if the task has already asked for that many pauses, so it does not
        // matter which thread gets there first.
        changed.wait(lock, [&] { return asked.size() >= n; });
    }
    void end_pause() {
        std::lock_guard lock(mutex);
        ++allowed;
        changed.notify_all();
    }
    void end_task() {
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
};

TEST(FileSyncBacklog, TaskPassesThirtySecondsAfterThePreviousPass) {
    metadata_tests::MetadataState fixture;
    // No settings are changed and no plug-in is needed: leaving the backlog is the sign that a
    // pass took place.
    fixture.add_photo("lr-1"); // a Lightroom photo: a pass takes it off the backlog
    server::mark_file_sync_pending(fixture.state(), "lr-1");
    // Declared before the thread that uses it, so it still exists when the thread is joined at the
    // end of the scope.
    PauseClock clock;
    std::jthread task([&] {
        server::run_file_sync_backlog_loop(fixture.state(),
                                           [&](std::chrono::seconds s) { return clock.pause(s); });
    });
    using namespace std::chrono_literals;

    // The first request for a pause shows that the task is running and is held before its first
    // pass. Checking the backlog without this wait would prove nothing about the order.
    clock.wait_for_pauses(1);
    EXPECT_TRUE(server::file_sync_is_pending(fixture.state(), "lr-1")) << "no pass before 30 s";
    // Releases the first pause. The second request for a pause can come only after the pass in
    // between, so waiting for it replaces a guess about how long a pass takes.
    clock.end_pause();
    clock.wait_for_pauses(2); // the pass ended and the next 30 s began
    EXPECT_FALSE(server::file_sync_is_pending(fixture.state(), "lr-1"));

    // The task is held in its second pause at this point, so the mark cannot be taken off before
    // the stop is given.
    server::mark_file_sync_pending(fixture.state(), "lr-1");
    clock.end_task();
    // Joined before the last checks, so that no pass can still be running and the recorded pauses
    // can be read without the lock.
    task.join();
    EXPECT_TRUE(server::file_sync_is_pending(fixture.state(), "lr-1"))
        << "no pass without its pause";
    // Exactly two pauses of 30 seconds: one before the only pass and one that was cut short by the
    // stop.
    EXPECT_EQ(clock.asked, (std::vector<std::chrono::seconds>{30s, 30s}));
}

// None of the files is created, so a path alone does not make a photo available. The target
// follows from the kind of catalog first and from the file type second.
TEST(FileSyncStatus, TargetsAndConsent) {
    FileSyncServer server;
    server.add_photo("folder-jpg", "a.jpg", "Folder", "folder");
    // Uses the same file as the folder photo above. The answers differ all the same, because a
    // Lightroom photo is written by way of its catalog and needs no consent for JPEG.
    server.add_photo("lr-jpg", "a.jpg", "Main", "lightroom");
    server.add_photo("apple", "b.heic", "Apple", "apple");
    server.add_photo("lr-nocat", "c.nef", "", "lightroom");
    // The row is first added with an empty catalog and then set to NULL, which is the state to be
    // tested: a photo whose catalog is not known.
    server.sql("UPDATE images SET catalog = NULL WHERE lr_id = 'lr-nocat'");
    struct Case {
        const char* lr_id;
        const char* expected;
    };
    // A photo without a catalog and an id that does not exist get the same answer: Lightroom as
    // target and available. Photos of the catalog Main are unavailable as long as no plug-in has
    // reported for it.
    const Case cases[] = {
        {"folder-jpg", R"({"auto":true,"available":false,"consent":"jpeg","pending":false,"target":"none"})"},
        {"lr-jpg", R"({"auto":true,"available":false,"consent":null,"pending":false,"target":"lightroom"})"},
        {"apple", R"({"auto":true,"available":false,"consent":null,"pending":false,"target":"none"})"},
        {"lr-nocat", R"({"auto":true,"available":true,"consent":null,"pending":false,"target":"lightroom"})"},
        {"unknown", R"({"auto":true,"available":true,"consent":null,"pending":false,"target":"lightroom"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(server.status(c.lr_id), json::parse(c.expected)) << c.lr_id;
    // The outcome follows that availability. The unknown id counts as sent, while the photo of the
    // silent catalog Main is pending.
    EXPECT_EQ(server::file_sync_outcome(server.state(), "unknown"),
              json::parse(R"({"status":"sent","target":"lightroom"})"));
    EXPECT_EQ(server::file_sync_outcome(server.state(), "lr-jpg"),
              json::parse(R"({"status":"pending","target":"lightroom"})"));
    // A folder JPEG is left alone by its switch; under Manual nothing is written anyway.
    EXPECT_EQ(server::file_sync_outcome(server.state(), "folder-jpg"),
              json::parse(R"({"skipped":"jpeg","status":"none","target":"none"})"));
    // With automatic writing off the skipped entry disappears from the answer, since the JPEG
    // switch is then no longer the reason that nothing is written.
    server.state().app()->settings.with([](server::ServerSettings& s) { s.auto_write_keywords = false; });
    EXPECT_EQ(server::file_sync_outcome(server.state(), "folder-jpg"),
              json::parse(R"({"status":"none","target":"none"})"));
    // The key is a fixed prefix followed by the catalog name as given, so each catalog has its own
    // record.
    EXPECT_EQ(server::metadata_catchup_key("X"), "metadata_catchup_done:X");
}

// A folder JPEG whose file was replaced by a FIFO, keywords written into the image: the write
// fails at once (the photo waits in the backlog), not held until someone writes into the FIFO.
TEST(DetectionKeywordsRoute, APhotoReplacedByAFifoIsAnsweredWithoutWaiting) {
    FileSyncServer server;
    // Writing into JPEG files has to be on for this test. Otherwise the photo would be answered
    // from its consent setting and the FIFO would not be opened.
    server.settings([](server::ServerSettings& s) { s.auto_write_keywords_jpeg = true; });
    const auto jpeg = server.add_photo("fifo", "f.jpg", "Folder", "folder");
    test_support::FifoPhoto fifo(server.dir() / "f.jpg");
    // If the FIFO could not be made, the path would merely be a missing file and the test would
    // pass without showing anything.
    ASSERT_TRUE(fifo.made());
    testing::internal::CaptureStderr();
    // The request runs on another thread, so the test keeps control and can notice that the answer
    // does not come.
    auto answer = std::async(std::launch::async,
                             [&] { return server.write_keywords(jpeg, {{"keywords", {"A"}}}); });
    if (answer.wait_for(testing_support::kGenerousWait) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting on the FIFO";
        // Opening a FIFO for reading blocks until a writer appears. Without this release the get()
        // below would wait for ever on the stuck request, and the failure would turn into a
        // hanging test.
        fifo.let_readers_go();
    }
    const test_http::Answer written = answer.get();
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(written.status, 200) << written.body;
    EXPECT_EQ(json::parse(written.body)["fileSync"], json::parse(R"({"status":"pending","target":"image"})"));
    // The path must still be a FIFO: the write may not have replaced it with an ordinary file on
    // its way to failing.
    EXPECT_TRUE(std::filesystem::is_fifo(server.dir() / "f.jpg"));
    EXPECT_FALSE(server.keywords_written(jpeg));
}

// Every kind of target goes through the same route in turn. The HTTP status reports whether the
// request was valid, and the fileSync entry reports what became of the keywords.
TEST(DetectionKeywordsRoute, AnswersByTarget) {
    FileSyncServer server;
    // An empty list is answered before the detection is looked up, so the id 999, which does not
    // exist, gives a skip here and a 404 once a keyword is sent.
    EXPECT_EQ(server.write_keywords(999, {{"keywords", json::array()}}).body, R"({"ok":true,"skipped":true})");
    auto unknown = server.write_keywords(999, {{"keywords", {"A"}}});
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(unknown.body, R"({"error":"detection not found"})");
    // No detection has been added yet, so 422 instead of 404 shows that the missing keywords are
    // noticed before the lookup. An id that is not a number is refused separately with 400.
    EXPECT_EQ(server.write_keywords(1, {{"species", "x"}}).status, 422);
    EXPECT_EQ(server.send("POST", "/detections/abc/keywords", R"({"keywords":["A"]})").status, 400);

    // A sidecar photo whose file is there: written, and the detection is marked.
    const auto tif = server.add_photo("tif", "t.tif", "Folder", "folder");
    write_tiff(server.dir() / "t.tif");
    // A species of blanks counts as none, so the posted keywords are written as they are and B can
    // be read back from the sidecar.
    auto written = server.write_keywords(tif, {{"keywords", {"A", "B"}}, {"species", "   "}});
    EXPECT_EQ(json::parse(written.body)["fileSync"], json::parse(R"({"status":"written","target":"sidecar"})"));
    EXPECT_TRUE(server.keywords_written(tif));
    const auto keywords = xmp::read_keywords(xmp::sidecar_path(server.dir() / "t.tif"));
    EXPECT_TRUE(has_keyword(keywords, "B")) << json(keywords).dump();

    // A folder where the sidecar should be: the write fails.
    const auto blocked = server.add_photo("blocked", "k.tif", "Folder", "folder");
    write_tiff(server.dir() / "k.tif");
    // A directory at the sidecar's path makes the write fail while the photo itself is present, a
    // different failure from the missing file in the backlog test.
    std::filesystem::create_directory(xmp::sidecar_path(server.dir() / "k.tif"));
    server.settings([](server::ServerSettings& s) { s.auto_write_keywords = false; });
    testing::internal::CaptureStderr();
    // The write is attempted although automatic writing is off, because it was asked for. With no
    // later pass to repeat it, the failure is reported as final: failed and not pending.
    auto failed = server.write_keywords(blocked, {{"keywords", {"A"}}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(json::parse(failed.body)["fileSync"], json::parse(R"({"status":"failed","target":"sidecar"})"));
    EXPECT_FALSE(server.pending("blocked")) << "not left in a backlog it was not in";
    server.settings([](server::ServerSettings& s) { s.auto_write_keywords = true; });
    testing::internal::CaptureStderr();
    // The same obstacle now gives pending, since automatic writing is on and the backlog will try
    // again. The detection stays unmarked in both cases.
    auto pending = server.write_keywords(blocked, {{"keywords", {"A"}}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(json::parse(pending.body)["fileSync"], json::parse(R"({"status":"pending","target":"sidecar"})"));
    EXPECT_TRUE(server.pending("blocked"));
    EXPECT_FALSE(server.keywords_written(blocked));

    // A folder JPEG while embedding is off waits for consent; nothing is written.
    const auto jpeg = server.add_photo("jpg", "j.jpg", "Folder", "folder");
    // A real JPEG is stored so that the missing consent is what stops the write, not a missing or
    // broken file.
    const auto bytes = fixtures::jpeg(16, 16);
    testing_support::write_file(server.dir() / "j.jpg", std::string(bytes.begin(), bytes.end()));
    const std::string before = testing_support::read_file(server.dir() / "j.jpg");
    auto consent = server.write_keywords(jpeg, {{"keywords", {"A"}}});
    EXPECT_EQ(json::parse(consent.body)["fileSync"], json::parse(R"({"status":"consent","target":"image"})"));
    // The bytes are compared as a whole, which would also show a change to the metadata that
    // leaves the picture intact.
    EXPECT_EQ(testing_support::read_file(server.dir() / "j.jpg"), before);

    // A Lightroom photo while the plug-in is silent: parked, marked, "pending".
    const auto lr = server.add_photo("lr", "l.nef", "Main", "lightroom");
    auto silent = server.write_keywords(lr, {{"keywords", {"A", "B"}}, {"species", "   "}});
    EXPECT_EQ(json::parse(silent.body)["fileSync"], json::parse(R"({"status":"pending","target":"lightroom"})"));
    // A parked write counts as written for the detection, unlike a failed file write: the keywords
    // are stored in the queue and wait there for the plug-in.
    EXPECT_TRUE(server.keywords_written(lr));
    auto parked = server.sql("SELECT keywords FROM pending_keywords WHERE lr_id = 'lr' AND op = 'write'");
    // Exactly one row is expected before its text is read; the write is parked once as a whole and
    // not once for each keyword.
    ASSERT_EQ(parked.row_count(), 1u);
    EXPECT_EQ(json::parse(parked.get_text(0, 0).value_or("")),
              json::parse(R"(["Wrenlo Tree Of Life","A","B"])"));

    // A species the taxonomy knows replaces the posted path by its own lineage.
    const auto named = server.add_photo("named", "n.nef", "Main", "lightroom");
    // The answer is not looked at, because the effect of the species shows in the parked keywords
    // and not in the reply.
    server.write_keywords(named, {{"keywords", {"Posted"}}, {"species", "Vulpes vulpes"}});
    auto lineage = server.sql("SELECT keywords FROM pending_keywords WHERE lr_id = 'named' AND op = 'write'");
    ASSERT_EQ(lineage.row_count(), 1u);
    const json parked_lineage = json::parse(lineage.get_text(0, 0).value_or("[]"));
    // The lineage runs from the root keyword down to the common name, so its two ends are checked
    // and the ranks between them are left to the taxonomy.
    EXPECT_EQ(parked_lineage.front(), "Wrenlo Tree Of Life");
    EXPECT_EQ(parked_lineage.back(), "Red Fox") << parked_lineage.dump();

    // An Apple Photos item gets nothing in this build and stays unmarked.
    const auto apple = server.add_photo("ap", "a.heic", "Apple", "apple");
    auto none = server.write_keywords(apple, {{"keywords", {"A"}}});
    EXPECT_EQ(json::parse(none.body)["fileSync"], json::parse(R"({"status":"none","target":"none"})"));
    EXPECT_FALSE(server.keywords_written(apple));
}

// Two deliveries are compared. What the plug-in confirmed in the first one has to come back in the
// second as the previous values.
TEST(LrFieldsRoundTrip, AcknowledgedFieldsComeBackAsPreviousValues) {
    FileSyncServer server;
    EXPECT_TRUE(server::lr_fields_planner()) << "the flush planner is installed with the routes";
    server.add_photo("p1", "p1.nef", "Main", "lightroom");
    fake_plugin::FakePlugin plugin(server.port());
    // The heartbeat makes the catalog Main known as present. Without it the photo's fields would
    // have no plug-in to go to.
    ASSERT_EQ(plugin.heartbeat("Main").status, 200);

    server::MetaField title;
    title.field = "title";
    title.template_text = "{common-name-summary}";
    title.mode = xmp::WriteMode::replace();
    // Copied from the title so that whatever is not set below is the same in both fields. The
    // field name, the template and the mode are then replaced.
    server::MetaField keywords = title;
    keywords.field = "keywords";
    keywords.template_text = "Wild";
    keywords.mode = xmp::WriteMode::append();
    server::MetaSettings settings;
    settings.fields = {title, keywords};
    // Routes the photo, takes what the plug-in receives and confirms it.
    auto deliver = [&] {
        server::route_metadata_with(server.state(), "p1", false, &settings);
        auto polled = plugin.poll(true);
        EXPECT_EQ(polled.status, 200) << polled.body;
        json actions = json::parse(polled.body)["actions"];
        // Title and keywords must travel in a single action. The empty case returns before the
        // index below, so a failed check does not become an invalid read.
        EXPECT_EQ(actions.size(), 1u) << actions.dump();
        if (actions.empty()) return json();
        json sent = actions[0];
        // The confirmation is what records the sent values. If it were left out, the second
        // delivery would have no previous values to report.
        plugin.acknowledge({sent["ack_id"].get<std::uint64_t>()}, {}, "Main");
        // The acknowledgement number is given out by the server and may differ between runs, so it
        // is removed before the whole action is compared.
        sent.erase("ack_id");
        return sent;
    };
    // Nothing was confirmed before this, so the first action carries no previous values.
    EXPECT_EQ(deliver(), json::parse(R"({"type":"write_fields","lr_id":"p1","title":"1 × Red Fox",
        "title_mode":"replace","keywords":["Wild"],"keywords_mode":"append"})"));
    // Index 1 is the keywords field. An empty template does not drop the field: it is sent as an
    // empty list with the previous Wild, which lets the plug-in know which keyword was put there
    // before.
    settings.fields[1].template_text = "";
    // The title is sent again although its text has not changed, now with the confirmed value
    // beside it.
    EXPECT_EQ(deliver(), json::parse(R"({"type":"write_fields","lr_id":"p1","title":"1 × Red Fox",
        "title_mode":"replace","title_prev":"1 × Red Fox","keywords":[],"keywords_mode":"append",
        "keywords_prev":["Wild"]})"));
}

// The check is made on the recorded rows, which show what was kept from the four fields that were
// routed.
TEST(AppleRecord, RoutedItemsRecordKeywordsTitleAndCaption) {
    FileSyncServer server;
    server.add_photo("ap", "a.heic", "Apple", "apple");
    // Apple items have a keyword switch of their own, which is turned on in addition to the
    // general ones set by the fixture class.
    server.settings([](server::ServerSettings& s) { s.apple_write_keywords = true; });
    auto field = [](const char* name, const char* text, xmp::WriteMode mode) {
        server::MetaField out;
        out.field = name;
        out.template_text = text;
        out.mode = mode;
        return out;
    };
    server::MetaSettings settings;
    settings.fields = {field("title", "{common-name-summary}", xmp::WriteMode::replace()),
                       field("description", "A fox", xmp::WriteMode::fill_if_empty()),
                       field("headline", "Wild", xmp::WriteMode::replace()),
                       field("keywords", "{common-name}", xmp::WriteMode::replace())};
    testing::internal::CaptureStderr();
    // The settings are handed in by pointer, so the routing works with these four fields without
    // their being stored first.
    server::route_metadata_with(server.state(), "ap", false, &settings);
    testing::internal::GetCapturedStderr();
    // Ordered by field name, so that the comparison with a fixed list does not depend on the order
    // in which the rows were written.
    auto rows = server.sql("SELECT field, value, mode FROM lr_written_fields WHERE lr_id = 'ap' ORDER BY field");
    std::vector<std::string> got;
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        got.push_back(rows.get_text(r, 0).value_or("") + "=" + rows.get_text(r, 1).value_or("") + "|" +
                      rows.get_text(r, 2).value_or(""));
    // Three of the four fields are recorded. The description appears as caption and the headline
    // has no row. Keywords are kept as a JSON array with the mode append, although the field asked
    // for replace.
    EXPECT_EQ(got, (std::vector<std::string>{"caption=A fox|fillIfEmpty", R"(keywords=["Red Fox"]|append)",
                                             "title=1 × Red Fox|replace"}));
}

} // namespace file_sync_routes_test
