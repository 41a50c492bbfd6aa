// The model routes through the route table: download, progress and status, the download task's
// outcome, and the hot placement of parked files.
#include "desktop/models/apply_pending_models.hpp"
#include "desktop/models/models_download.hpp"
#include "desktop/models/models_status.hpp"

#include "core/download/installed.hpp"
#include "core/hash/sha256.hpp"
#include "core/platform/folders.hpp"
#include "core/tests/support/resource_server.hpp"
#include "core/tests/support/served_manifest.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/models/download.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/models/progress.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <functional>
#include <map>

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::write_file;

// Every required resource installed at its version, except the ids in `leave_out`.
void install_required(const fs::path& models, const std::vector<std::string>& leave_out = {}) {
    fs::create_directories(models);
    download::InstalledState state;
    for (const auto& spec : download::ModelManifest::embedded().required(false, true, false)) {
        if (std::find(leave_out.begin(), leave_out.end(), spec.id) != leave_out.end()) continue;
        // One byte is enough for each model: the status route goes by the file and its recorded
        // version, not by the content. The file is named by install_as, while the version is
        // stored under the resource id.
        write_file(models / spec.install_as, "x");
        state.versions[spec.id] = spec.version;
    }
    ASSERT_TRUE(state.save(models));
}

// Each test gets its own database, state and router, with requests answered through the route
// table and a local server in place of the resource service. The manifest cache, usage queue,
// progress record and backoff sleeper are reached through free functions and outlive a test, so
// the constructor resets the cache, the usage statistics and the sleeper.
class ModelRoutes : public testing::Test {
protected:
    ModelRoutes() {
        server_tests::test_home();
        created_.emplace(db_.create());
        router_.emplace(server::build_router(created_->state));
        // A manifest cached by an earlier test would hide this test's routes and upset the tests
        // that count manifest requests.
        server::clear_manifest_cache();
        server::init_usage_stats("1", "");
        // Retries of a failed transfer would otherwise pause for whole seconds; the destructor
        // takes this stub out again so that later tests do not inherit it.
        server::set_backoff_sleeper([](std::chrono::seconds) {});
    }
    ~ModelRoutes() override { server::set_backoff_sleeper({}); }

    server::Response get(const std::string& target) {
        return server_tests::call(*router_, "GET", target);
    }
    server::Response post(const std::string& target) {
        // POST requests carry the bearer header, while the GET helper sends none.
        return server_tests::call(*router_, "POST", target,
                                  {{"authorization", server_tests::bearer()}});
    }
    server::AppState& app() { return *created_->state.app(); }

    // Serves a remote manifest (the built-in one) where "gate-fp" has a digest and a small zip.
    void serve_gate_fp(int delay = 0) {
        // The zip has to exist before the manifest is built, because its digest is computed from
        // the bytes on disk.
        testing_support::write_zip(service_.server.file("fp.zip"), {{"9c4e27.onnx", "fp model"}});
        nlohmann::json resources = nlohmann::json::array();
        for (const auto& spec : download::ModelManifest::embedded().resources) {
            nlohmann::json entry = testing_support::manifest_entry(spec);
            if (spec.id == "gate-fp")
                entry["sha256"] = hash::sha256_hex(read_file(service_.server.file("fp.zip")));
            resources.push_back(entry);
        }
        // This call sets the whole route table, so a later set_routes() in a test replaces the
        // manifest route as well. The delay holds back the pack's answer, which gives a test time
        // to act during the transfer.
        service_.server.set_routes(
            {{"/manifest.json", {{"body", nlohmann::json{{"resources", resources}}.dump()}}},
             {"/packs/9c4e27.onnx.zip", {{"file", "fp.zip"}, {"delay", delay}}}});
    }

    std::vector<nlohmann::json> events(const std::string& name) {
        std::vector<nlohmann::json> out;
        // take_batch() removes what it returns, so events with other names are lost here. A test
        // that needs two kinds of event has to read them from one batch.
        for (auto& event : server::take_batch())
            if (event["ev"] == name) out.push_back(event);
        return out;
    }

    // Declaration order matters: the service environment is set up before the database and state,
    // and is torn down after them. State and router are optional because they are built in the
    // constructor's body, once the test home is in place.
    testing_support::ServiceEnv service_;
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

// The text is compared, not parsed JSON, since nlohmann::json sorts object keys and would hide a
// change of order. An absent error is written as null, both for the whole record and for a file.
TEST(ModelsProgress, EmptyRecordAndItsKeyOrder) {
    EXPECT_EQ(server::progress_json(server::DownloadProgress{}),
              R"({"active":false,"overallReceived":0,"overallTotal":0,"files":[],"done":false,)"
              R"("error":null})");
    server::DownloadProgress progress;
    progress.files.push_back({"gate-fp", "AnimalDetect", 5, 9, "error", "boom"});
    EXPECT_EQ(server::progress_json(progress),
              R"({"active":false,"overallReceived":0,"overallTotal":0,"files":[{"id":"gate-fp",)"
              R"("label":"AnimalDetect","received":5,"total":9,"state":"error","error":"boom"}],)"
              R"("done":false,"error":null})");
}

TEST_F(ModelRoutes, ProgressRouteAnswersTheRecord) {
    auto answer = get("/models/progress");
    EXPECT_EQ(answer.status, 200);
    // The progress record is shared by the whole process, so the answer is compared with the
    // current snapshot and not with an empty record that an earlier test may have changed.
    EXPECT_EQ(answer.body, server::progress_json(server::progress_snapshot()));
}

TEST_F(ModelRoutes, DownloadInstallsWhatIsMissingAndWakesTheLoaders) {
    install_required(service_.models(), {"gate-fp"});
    serve_gate_fp();
    // Subscribing before the POST matters: the task runs on after the answer, and the change it
    // sends at its end must count as new to this receiver.
    auto loader = app().models_generation.subscribe();
    // A repeated key is no fault on this route: the last value wins ("yes" is not on).
    auto answer = post("/models/download?force=1&force=yes");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"force":false,"insects":false,"started":true})");
    ASSERT_TRUE(loader.changed(std::chrono::seconds(60))) << "the download task did not end";
    // The text comes from the zip entry, so the file was unpacked and put in place, not just
    // created.
    EXPECT_EQ(read_file(service_.models() / "9c4e27.onnx"), "fp model");
    const auto progress = server::progress_snapshot();
    EXPECT_TRUE(progress.done);
    EXPECT_FALSE(progress.error);
    auto started = events("models_download_started");
    // take_batch drained the queue: the done event was read in the same batch.
    ASSERT_EQ(started.size(), 1u);
    // Without "setup" in the query the download is reported as an update; the next test sends that
    // key and gets "setup".
    EXPECT_EQ(started[0]["props"], (nlohmann::json{{"insects", false}, {"kind", "update"}}));
}

TEST_F(ModelRoutes, FailedDownloadRecordsItsCode) {
    install_required(service_.models(), {"gate-fp"});
    serve_gate_fp();
    // The new table has no manifest route, so the built-in manifest is used. The refusal comes
    // before the pack's status 500 could matter, which is why the code is "checksum" and not
    // "network".
    service_.server.set_routes({{"/packs/9c4e27.onnx.zip", {{"status", 500}, {"body", "no"}}}});
    auto loader = app().models_generation.subscribe();
    EXPECT_EQ(post("/models/download?setup").status, 200);
    ASSERT_TRUE(loader.changed(std::chrono::seconds(60)));
    const auto progress = server::progress_snapshot();
    ASSERT_TRUE(progress.error);
    // The built-in manifest has no digest for gate-fp: refused as unverified.
    EXPECT_EQ(*progress.error, "packs/9c4e27.onnx.zip: no sha256 for packs/9c4e27.onnx.zip: "
                               "refusing an unverified download");
    // Without this flag the test would pass on a batch that holds no failure event at all, as the
    // check sits inside the loop.
    bool failed = false;
    for (auto& event : server::take_batch())
        if (event["ev"] == "models_download_failed") {
            failed = true;
            EXPECT_EQ(event["props"], (nlohmann::json{{"code", "checksum"}, {"kind", "setup"}}));
        }
    EXPECT_TRUE(failed);
}

TEST_F(ModelRoutes, SecondPostDuringADownloadPlacesPendingFilesWithoutASecondTransfer) {
    install_required(service_.models(), {"gate-fp"});
    // The delay keeps the first transfer open while the second POST does its work.
    serve_gate_fp(2);
    auto loader = app().models_generation.subscribe();
    ASSERT_EQ(post("/models/download").status, 200);
    // Waiting for the pack request, not just for the POST's answer, makes sure the first task is
    // in its transfer before the second POST arrives.
    testing_support::wait_until(
        [&] { return service_.server.requests_to("/packs/9c4e27.onnx.zip") != 0; });
    ASSERT_TRUE(server::progress_snapshot().active);

    const auto parked = service_.models() / "c1d9a4.usearch.pending";
    // The parked file has to be a real index: a parked index that cannot be read would stay where
    // it is, as HotPlacement shows.
    ASSERT_TRUE(usearch_fixture::write_index(parked, usearch_fixture::random_unit_vectors(3, 7)));
    ASSERT_EQ(post("/models/download").status, 200);
    // The first change comes from the second POST, which places the parked file and ends while the
    // first download is still active. The second change comes from that download. One step between
    // the two values means that each task woke the loaders once.
    auto first = loader.changed(std::chrono::seconds(60));
    ASSERT_TRUE(first);
    EXPECT_FALSE(fs::exists(parked));
    EXPECT_TRUE(server::progress_snapshot().active) << "the second task ran its own job";
    auto second = loader.changed(std::chrono::seconds(60));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first + 1);
    // A single request for the pack shows that the second POST did not start a transfer of its
    // own.
    EXPECT_EQ(service_.server.requests_to("/packs/9c4e27.onnx.zip"), 1u);
    EXPECT_TRUE(server::progress_snapshot().done);
}

TEST_F(ModelRoutes, StatusOfACompleteAndOfAStaleSet) {
    install_required(service_.models());
    auto answer = get("/models/status");
    ASSERT_EQ(answer.status, 200);
    auto status = nlohmann::json::parse(answer.body);
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["missingCritical"], false);
    EXPECT_EQ(status["missingCount"], 0);
    EXPECT_EQ(status["downloadBytes"], 0);
    EXPECT_EQ(status["updateAvailable"], false);
    EXPECT_EQ(status["updateIds"], nlohmann::json::array());
    ASSERT_EQ(status["resources"].size(), 6u);
    for (const auto& resource : status["resources"]) {
        EXPECT_EQ(resource["present"], true);
        EXPECT_TRUE(resource["need"].is_null());
    }
    // The dumped entry fixes names and types together. Its keys are in alphabetical order, because
    // nlohmann::json stores them sorted.
    EXPECT_EQ(status["resources"][0].dump(),
              R"({"id":"index-insect","installAs":"c1d9a4.usearch","modelVersion":"2.5",)"
              R"("need":null,"optional":true,"present":true,"size":556339377})");

    auto state = download::InstalledState::load(service_.models());
    // The file stays on disk and just its recorded version changes. That is enough for need
    // "outdated" and present false, so "present" means installed at the manifest's version. The
    // set stays ready because gate-fp is optional.
    state.versions["gate-fp"] = "0";
    ASSERT_TRUE(state.save(service_.models()));
    status = nlohmann::json::parse(get("/models/status").body);
    EXPECT_EQ(status["ready"], true);
    EXPECT_EQ(status["updateIds"], nlohmann::json::array({"gate-fp"}));
    // With one outdated resource, the update size is the size of gate-fp alone.
    EXPECT_EQ(status["updateBytes"], 983475);
    EXPECT_EQ(status["resources"][3]["need"], "outdated");
    EXPECT_EQ(status["resources"][3]["present"], false);
    // Both answers came from one manifest request.
    EXPECT_EQ(service_.server.requests_to("/manifest.json"), 1u);
}

// Species identification runs without the insect index and the two gates: the setup screen
// names them apart from the files it cannot run without.
TEST_F(ModelRoutes, StatusMarksTheFilesIdentificationRunsWithoutAsOptional) {
    // These are the three optional ids, so each optional resource is absent and each needed one
    // present. Comparing whole maps also fails on an id that is added to or dropped from the
    // answer.
    install_required(service_.models(), {"index-insect", "gate-insect", "gate-fp"});
    const auto status = nlohmann::json::parse(get("/models/status").body);
    std::map<std::string, std::pair<bool, bool>> seen;   // id -> {optional, present}
    for (const auto& r : status["resources"])
        seen[r["id"].get<std::string>()] = {r["optional"].get<bool>(), r["present"].get<bool>()};
    const std::map<std::string, std::pair<bool, bool>> expected{
        {"index-insect", {true, false}}, {"index-rest", {false, true}},
        {"gate-insect", {true, false}},  {"gate-fp", {true, false}},
        {"detector-onnx", {false, true}}, {"encoder-onnx", {false, true}}};
    EXPECT_EQ(seen, expected);
}

// Only the files identification cannot run without hold the program at its setup screen.
TEST_F(ModelRoutes, OnlyTheFilesIdentificationNeedsCountAsMissing) {
    // missing counts needed files alone. Leaving out detector-onnx, index-rest and gate-insect
    // gives 2, as the gate is optional; encoder-onnx with index-insect gives 1.
    struct Case {
        std::vector<std::string> left_out;
        bool ready;
        int missing;
    };
    const std::vector<Case> cases{
        {{"index-insect", "gate-insect", "gate-fp"}, true, 0},
        {{"gate-fp"}, true, 0},
        {{"encoder-onnx", "index-insect"}, false, 1},
        {{"detector-onnx", "index-rest", "gate-insect"}, false, 2},
    };
    for (const auto& c : cases) {
        // Files and the installed record of the previous case would otherwise still count as
        // present in this one.
        fs::remove_all(service_.models());
        fs::create_directories(service_.models());
        install_required(service_.models(), c.left_out);
        const auto status = nlohmann::json::parse(get("/models/status").body);
        const auto named = ::testing::PrintToString(c.left_out);
        EXPECT_EQ(status["ready"], c.ready) << named;
        EXPECT_EQ(status["missingCritical"], !c.ready) << named;
        EXPECT_EQ(status["missingCount"], c.missing) << named;
    }
}

TEST_F(ModelRoutes, StatusSaysWhetherAServiceIsKnownAndWhereFilesAreLookedFor) {
    auto status = nlohmann::json::parse(get("/models/status").body);
    EXPECT_EQ(status["service"], "configured");
    // The models folder, then the data folder's: both under the test's home, written from "~".
    const auto home = platform::home_dir();
    EXPECT_EQ(status["modelFolders"],
              nlohmann::json::array(
                  {server::folder_as_typed(config::models_cache_dir(), home),
                   server::folder_as_typed(config::resolve_data_dir() / "models", home)}));
    // The comparison above uses folder_as_typed() on both sides, so it would also hold if both
    // folders stayed absolute. This check makes sure the shortening took place.
    for (const auto& folder : status["modelFolders"])
        EXPECT_TRUE(folder.get<std::string>().starts_with("~/")) << folder;

    // The cache is cleared along with the variable, so that a manifest fetched by the first read
    // cannot stand in for a service that is no longer named.
    service_.env().unset("WRENLO_RESOURCE_SERVICE");
    server::clear_manifest_cache();
    status = nlohmann::json::parse(get("/models/status").body);
    EXPECT_EQ(status["service"], "none");
    EXPECT_EQ(status["ready"], false);

    // A malformed address is still one the user named.
    service_.env().set("WRENLO_RESOURCE_SERVICE", "http://example.org/");
    EXPECT_EQ(nlohmann::json::parse(get("/models/status").body)["service"], "configured");
}

TEST_F(ModelRoutes, AFilePlacedByHandWakesTheLoadersOnTheNextStatusRead) {
    install_required(service_.models(), {"detector-onnx", "gate-fp"});
    auto loader = app().models_generation.subscribe();
    get("/models/status");
    // The baseline is taken after a first status read, which has already noted the files present
    // at the start. From here on, just a change between two reads may raise the generation.
    const auto before = app().models_generation.current();
    get("/models/status");
    EXPECT_EQ(app().models_generation.current(), before) << "nothing new, no reload";

    write_file(service_.models() / "9c4e27.onnx", "x");
    // File and installed record are both written before the next read, so they count as one
    // change: the generation rises by 1 and stays there on the read after that.
    auto state = download::InstalledState::load(service_.models());
    state.versions["gate-fp"] = download::ModelManifest::embedded().by_id("gate-fp")->version;
    ASSERT_TRUE(state.save(service_.models()));
    get("/models/status");
    EXPECT_EQ(app().models_generation.current(), before + 1);
    get("/models/status");
    EXPECT_EQ(app().models_generation.current(), before + 1);
}

// "Check again" reads the status: a detector file placed by hand (no installed record) wakes
// the loaders, and so does each copy put in its place; a removal wakes nothing.
TEST_F(ModelRoutes, ADetectorFilePlacedOrReplacedByHandWakesTheLoaders) {
    install_required(service_.models(), {"detector-onnx"});
    const fs::path pack = service_.models() / "01ef96.pak";
    auto loader = app().models_generation.subscribe();
    get("/models/status");
    // The steps build on each other, each starting from the folder the last one left, so their
    // order matters. A file without an installed record is reported as "outdated" even when whole;
    // "absent" means there is no file.
    struct Step {
        const char* what;
        std::function<void()> act;
        int wakes;
        const char* need;
    };
    const Step steps[] = {
        {"nothing changed", [] {}, 0, "absent"},
        {"a cut-short file placed by hand", [&] { write_file(pack, "cut"); }, 1, "outdated"},
        {"read again", [] {}, 0, "outdated"},
        {"the whole file in its place", [&] { write_file(pack, "the whole detector"); }, 1,
         "outdated"},
        {"removed", [&] { fs::remove(pack); }, 0, "absent"},
        {"put back", [&] { write_file(pack, "the whole detector"); }, 1, "outdated"},
    };
    // "put back" writes the same bytes as two steps earlier and still wakes the loaders, because
    // the read after "removed" noted that the file was gone.
    for (const Step& step : steps) {
        const auto before = app().models_generation.current();
        step.act();
        const auto status = nlohmann::json::parse(get("/models/status").body);
        // The generation is unsigned, so a step backwards would wrap to a huge number and fail the
        // comparison.
        EXPECT_EQ(app().models_generation.current() - before, std::uint64_t(step.wakes)) << step.what;
        for (const auto& resource : status["resources"]) {
            if (resource["id"] == "detector-onnx") {
                EXPECT_EQ(resource["need"], step.need) << step.what;
            }
        }
    }
}

// Dot segments are resolved first, so "x/../models" under the home becomes "~/models", and a slash
// at the end of the home makes no difference. The match is by whole path parts: a folder whose
// name merely begins with the home's name stays absolute. An empty home shortens nothing.
TEST(ModelFolders, WrittenAsTheUserWouldTypeThem) {
    struct Case {
        const char* folder;
        const char* home;
        const char* typed;
    };
    for (const Case& c : {Case{"/home/ana/Pictures/Wrenlo/models", "/home/ana", "~/Pictures/Wrenlo/models"},
                          Case{"/home/ana/./x/../models", "/home/ana/", "~/models"},
                          Case{"/home/ana", "/home/ana", "~"},
                          Case{"/home/anabel/models", "/home/ana", "/home/anabel/models"},
                          Case{"/opt/wrenlo/models", "/home/ana", "/opt/wrenlo/models"},
                          Case{"/opt/wrenlo/models", "", "/opt/wrenlo/models"}})
        EXPECT_EQ(server::folder_as_typed(c.folder, c.home), c.typed) << c.folder;
}

TEST_F(ModelRoutes, HotPlacement) {
    const auto models = service_.models();
    fs::create_directories(models);
    testing::internal::CaptureStderr();
    // With nothing parked the call must stay silent, so its whole stderr output is compared with
    // the empty string.
    server::apply_pending_models(created_->state);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // One rule with the engine's replacement: only a parked index file is checked as an index.
    // A broken one keeps everything parked; a parked model is no index and does not block.
    write_file(models / "c1d9a4.usearch.pending", "not an index");
    // This model stays parked through the failed attempt and is used again at the end: once the
    // index is replaced by a readable one, the same call places both files.
    write_file(models / "d4a1f8.onnx.pending", "a model, not an index");
    testing::internal::CaptureStderr();
    server::apply_pending_models(created_->state);
    const auto log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[models] pose à chaud impossible : " +
                       (models / "c1d9a4.usearch.pending").string() +
                       " illisible, laissé en attente : "),
              std::string::npos)
        << log;
    // Placement is all or nothing: the unreadable index holds back the model as well, so the
    // folder does not end up with a new model beside an old index.
    EXPECT_TRUE(fs::exists(models / "d4a1f8.onnx.pending"));
    EXPECT_FALSE(fs::exists(models / "c1d9a4.usearch"));

    // No species engine loaded: placed directly, the model with the index.
    ASSERT_TRUE(usearch_fixture::write_index(models / "c1d9a4.usearch.pending",
                                             usearch_fixture::random_unit_vectors(2, 1)));
    server::apply_pending_models(created_->state);
    EXPECT_TRUE(fs::exists(models / "c1d9a4.usearch"));
    EXPECT_FALSE(fs::exists(models / "c1d9a4.usearch.pending"));
    // The content is compared to show that the parked file itself was put in place under its final
    // name.
    EXPECT_EQ(read_file(models / "d4a1f8.onnx"), "a model, not an index");
}

TEST(DownloadErrorCode, Needles) {
    // Matching ignores case, as "Access DENIED" shows. An error number has to match in full: "(os
    // error 5)" is a permission error, while "(os error 53)" contains the same digit and still
    // falls through to "other". Text that fits no needle gives "other" too.
    struct Case {
        std::string text;
        std::string_view code;
    };
    const Case cases[] = {
        {"packs/a.zip: operation timed out", "timeout"},
        {"packs/a.zip: Timeout was reached", "timeout"},
        {"x: os error 112 no space left", "disk_full"},
        {"x: No space left on device", "disk_full"},
        {"x: Access DENIED", "permission"},
        {"x: (os error 5)", "permission"},
        {"x: (os error 53)", "other"},
        {"x: sha256 mismatch for a: expected b, got c", "checksum"},
        {"x: dns error", "network"},
        {"x: HTTP status server error (500)", "network"},
        {"http client: broken", "network"},
        {"x: something else", "other"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(server::download_error_code(c.text), c.code) << c.text;
}

TEST(DownloadElapsed, Buckets) {
    // Upper bounds belong to their bucket: 10 gives "1-10" and 11 gives "11-60", while 3600 gives
    // "601-3600" and 3601 the open one. Zero seconds falls into the first bucket, although its
    // label starts at 1.
    const std::pair<std::uint64_t, std::string_view> cases[] = {
        {0, "1-10"},    {10, "1-10"},       {11, "11-60"},
        {75, "61-600"}, {3600, "601-3600"}, {3601, "3600+"},
    };
    for (const auto& [seconds, bucket] : cases)
        EXPECT_EQ(server::elapsed_bucket(seconds), bucket) << seconds;
}

TEST(UsageStats, RecordsOnlyWhenEnabledAndFiltersProperties) {
    // With "0" no device id is handed out, and events tracked afterwards are dropped instead of
    // being queued for later.
    EXPECT_FALSE(server::init_usage_stats("0", ""));
    server::track_usage("launch", {{"first", true}});
    EXPECT_EQ(server::queued(), 0u);

    // An id of the wrong form is replaced by a new one of 36 characters, the length of a UUID in
    // text form. Passing that id back returns nothing, since there is no new id to store, and the
    // batch below still carries it.
    const auto device = server::init_usage_stats("1", "bad id");
    ASSERT_TRUE(device);
    EXPECT_EQ(device->size(), 36u);
    EXPECT_FALSE(server::init_usage_stats("1", *device));
    // The event name with a capital letter is refused whole, which leaves one event in the batch.
    // In the other event just the unfit properties go: of five, "kind" and "mb" come through,
    // while the 41-character string, the capitalised key and the "3600+" value are dropped.
    server::track_usage("Bad", {});
    server::track_usage("models_download_done", {{"seconds", "3600+"},
                                                        {"mb", 12},
                                                        {"kind", "update"},
                                                        {"Bad", 1},
                                                        {"long", std::string(41, 'a')}});
    auto batch = server::take_batch();
    ASSERT_EQ(batch.size(), 1u);
    EXPECT_EQ(batch[0]["device"], *device);
    EXPECT_EQ(batch[0]["ver"], "1.1.0");
    EXPECT_EQ(batch[0]["props"], (nlohmann::json{{"kind", "update"}, {"mb", 12}}));

    // The queue was emptied by the batch above, so 600 events meet a limit of 500 and the surplus
    // is dropped. One batch then takes 50 of them, leaving 450 queued.
    for (int i = 0; i < 600; ++i)
        server::track_usage("launch", {});
    EXPECT_EQ(server::queued(), 500u);
    EXPECT_EQ(server::take_batch().size(), 50u);
    // The first argument is the key that is remembered, the second the event name. The same key is
    // refused the second time, so a repeated choice is recorded once.
    EXPECT_TRUE(server::track_once("interest_chosen:home", "interest_chosen", {}));
    EXPECT_FALSE(server::track_once("interest_chosen:home", "interest_chosen", {}));
}

} // namespace
