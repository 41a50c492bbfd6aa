// The add-on routes through the route table: the insect index, the dog-breed classifier and the
// advanced focus models installed from a local resource service, their status answers and
// backfills, and the species pack listing.
#include "desktop/models/insect_index_routes.hpp"

#include "core/bioclip/engine.hpp"
#include "core/breed/classifier.hpp"
#include "core/focus_advanced/focus_advanced.hpp"
#include "core/hash/sha256.hpp"
#include "core/inference/jpeg.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/pack/pack.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/subject_mask/analysis_models.hpp"
#include "core/tests/support/detection_store.hpp"
#include "core/tests/support/served_manifest.hpp"
#include "core/tests/support/wait.hpp"
#include "core/tests/support/zip_builder.hpp"
#include "core/tests/tools/usearch_fixture.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/models/download.hpp"
#include "desktop/ingest/focus_advanced_photo.hpp"
#include "desktop/models/focus_advanced_backfill.hpp"
#include "desktop/models/insect_index.hpp"
#include "desktop/models/manifest_fetch.hpp"
#include "desktop/models/progress.hpp"
#include "desktop/server/app_state.hpp"
#include "core/tests/support/resource_server.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/server/state_fixture.hpp"
#include "desktop/thumbnails/thumb_files.hpp"

#include <thread>

namespace addon_routes_test {

namespace fs = std::filesystem;
using testing_support::add_detection;
using testing_support::add_photo;
using testing_support::read_file;

// A textured 160 x 120 JPEG thumbnail for `lr_id`.
void write_thumbnail(const fs::path& thumbs, const std::string& lr_id) {
    // Three bytes a pixel make 57600 bytes, and 480 of them are one row, so `i / 480` below is the
    // row number.
    std::vector<std::uint8_t> rgb(160 * 120 * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 31 + (i / 480) * 7) % 253);
    auto jpeg = inference::encode_jpeg_rgb(rgb, 160, 120, 90);
    ASSERT_TRUE(jpeg);
    // The id goes through `safe_lr_id` first, since an id such as "dog/1" holds a slash that would
    // otherwise read as a folder. A failed assertion here returns from this helper only: the
    // calling test is marked failed but goes on.
    ASSERT_TRUE(
        server::write_thumb_file(server::thumb_path_for(thumbs, lrcat::safe_lr_id(lr_id), false),
                                 std::string(jpeg->begin(), jpeg->end())));
}

// Takes the columns by value, so a caller can pass a braced list and get the same list back with
// the four box columns added. The added names must not be in `more` already, because nothing here
// looks for duplicates.
testing_support::Columns boxed(testing_support::Columns more) {
    more.insert(more.end(), {{"bbox_x", 0.1}, {"bbox_y", 0.1}, {"bbox_w", 0.7}, {"bbox_h", 0.8}});
    return more;
}

// An engine with no encoder and the index set of `index_folder` (none when empty).
std::shared_ptr<bioclip::BioclipEngine> bare_engine(const fs::path& index_folder = {}) {
    // Stays as constructed when no folder is given or when the load fails, so the caller gets an
    // engine either way.
    bioclip::LoadedIndex set;
    if (!index_folder.empty()) {
        auto loaded = bioclip::load_index_set(index_folder, 0);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a pointer.
        EXPECT_TRUE(loaded) << loaded.error().message;
        if (loaded) set = std::move(*loaded);
    }
    // No sessions and no catalogue rows: enough for the routes to stop answering
    // "bioclip_not_loaded", without the cost of a real model.
    return std::make_shared<bioclip::BioclipEngine>(
        std::vector<bioclip::ModelSession>{}, std::vector<bioclip::CatalogRow>{}, std::move(set));
}

class Addons : public ::testing::Test {
protected:
    // Both settings belong to the process and not to the fixture. An earlier test's manifest would
    // otherwise be served from the cache, and retries after a failed download would wait for real.
    Addons() {
        server::clear_manifest_cache();
        server::set_backoff_sleeper([](std::chrono::seconds) {});
    }
    // Takes the no-op sleeper out again, so it does not reach tests that run later in the same
    // process.
    ~Addons() override { server::set_backoff_sleeper({}); }

    // Kept out of the constructor so that a test can first insert its rows and settings into
    // `db_`. Everything that goes through `app()` or the router needs this call before it, since
    // both optionals are empty until then.
    void start() {
        created_.emplace(db_.create());
        router_.emplace(server::build_router(created_->state));
    }
    server::AppState& app() { return *created_->state.app(); }

    // An engine whose index set is the models folder, with one shard that is not the insects'.
    void engine_on_the_models_folder() {
        const fs::path models = service_.models();
        fs::create_directories(models);
        // The shard is named "a.usearch" and not "c1d9a4.usearch", which is why the insect index
        // still counts as absent with this engine.
        ASSERT_TRUE(usearch_fixture::write_index(models / "a.usearch",
                                                 usearch_fixture::random_unit_vectors(2, 1)));
        // The two are set as a pair: the engine holds the shards read from the folder, and the
        // source tells the routes which folder that was. It is also the folder the downloads are
        // installed to, so a new shard turns up where the engine looks.
        app().encoder.set(bare_engine(models));
        app().loaded_index_source.set(std::pair{models, false});
    }

    // Sends no authorization header, unlike `post`. A wrong status is only recorded and the body
    // is still parsed, so an answer that is not JSON ends the test with an exception.
    nlohmann::json get(const std::string& target) {
        auto answer = server_tests::call(*router_, "GET", target);
        EXPECT_EQ(answer.status, 200) << target;
        return nlohmann::json::parse(answer.body);
    }
    server::Response post(const std::string& target, std::string body = {}) {
        server::Headers headers{{"authorization", server_tests::bearer()}};
        // Looks at the body before it is moved into the call below. A POST without a body carries
        // no content type.
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        return server_tests::call(*router_, "POST", target, headers, std::move(body));
    }

    // How `serve` offers the files: whole, listed with a digest they do not have, listed with
    // their digest but never sent (the service answers 404), or dropped without an answer.
    enum class Offer { files, wrong_digest, listed_only, dropped };

    // Serves the built-in manifest where each of `files` (id -> (entry name, bytes)) is a zip
    // with a digest.
    void serve(const std::map<std::string, std::pair<std::string, std::string>>& files,
               Offer offer = Offer::files) {
        nlohmann::json resources = nlohmann::json::array();
        nlohmann::json routes = nlohmann::json::object();
        // Walks the whole embedded manifest, so resources that are not in `files` are still
        // listed, but no route is made for them.
        for (const auto& spec : download::ModelManifest::embedded().resources) {
            nlohmann::json entry = testing_support::manifest_entry(spec);
            if (auto it = files.find(spec.id); it != files.end()) {
                const std::string zip = spec.id + ".zip";
                // The archive is written before the digest is taken, because the digest is
                // computed from the bytes on disk.
                testing_support::write_zip(service_.server.file(zip),
                                           {{it->second.first, it->second.second}});
                // The wrong digest has the right length and alphabet, so the refusal comes from
                // comparing it with the file and not from its form.
                entry["sha256"] = offer == Offer::wrong_digest
                                      ? std::string(64, '0')
                                      : hash::sha256_hex(read_file(service_.server.file(zip)));
                // The route is keyed by the manifest's own file path, while the archive on disk is
                // named after the id. Request counts in the tests therefore use the manifest path.
                // With `listed_only` neither branch runs: the entry keeps its true digest but
                // nothing answers for the file.
                if (offer == Offer::dropped)
                    routes["/" + spec.file] = {{"file", zip}, {"mode", "drop"}};
                else if (offer != Offer::listed_only)
                    routes["/" + spec.file] = {{"file", zip}};
            }
            resources.push_back(entry);
        }
        // Added last, once the loop has filled `resources`, because the manifest's text is fixed
        // at this point.
        routes["/manifest.json"] = {{"body", nlohmann::json{{"resources", resources}}.dump()}};
        service_.server.set_routes(routes);
    }

    // Reads the first column of the first row. A query without rows and a NULL value both give
    // nullopt, so a check against nullopt does not prove that the row exists. The writer stays
    // locked until the return.
    std::optional<std::string> text_of(const std::string& sql) {
        auto writer = app().db.writer.lock();
        auto rows = writer->execute(sql);
        EXPECT_TRUE(rows) << rows.error().message;
        if (!rows || rows->row_count() == 0) return std::nullopt;
        return rows->get_text(0, 0);
    }

    // The run's shared home is set up before the service points the environment elsewhere.
    bool home_ready_ = !server_tests::test_home().empty();
    // The order of these members matters, as they are destroyed from the last to the first: the
    // router, then the state it was built from, then the database, and the service with its
    // environment after them. Tests that start background work wait for it before they end, so
    // that no thread outlives the state.
    testing_support::ServiceEnv service_;
    server_tests::MigratedDb db_;
    std::optional<server::CreatedState> created_;
    std::optional<server::Router> router_;
};

// Three boxes on one photo tell the cases apart: one whose first candidate is a dog, one named by
// hand, and one where the dog comes second. The classifier is installed over HTTP from the local
// service and the backfill it starts is followed to its end.
TEST_F(Addons, BreedInstallNamesTheWaitingDogs) {
    const auto photo = add_photo(*db_.conn, {{"lr_id", "dog/1"}, {"thumbnail_path", "x.jpg"}});
    const auto dog = add_detection(
        *db_.conn, photo, boxed({{"candidates", R"([{"label":"Canis lupus familiaris"}])"}}));
    const auto manual = add_detection(
        *db_.conn, photo,
        boxed(
            {{"validated_species", "Canis lupus"}, {"breed_manual", true}, {"candidates", "[]"}}));
    const auto fox = add_detection(
        *db_.conn, photo,
        boxed({{"candidates", R"([{"label":"Vulpes vulpes"},{"label":"Canis lupus"}])"}}));
    start();
    write_thumbnail(app().thumbs_dir, "dog/1");

    // The engine is checked before the classifier: without an engine both routes give the same
    // refusal. Once a bare engine is set, the one-photo route gets as far as noticing that no
    // classifier is installed.
    EXPECT_EQ(post("/models/breed").body, R"({"error":"bioclip_not_loaded"})");
    EXPECT_EQ(post("/models/breed/one", R"({"lrId":"dog/1"})").body,
              R"({"error":"bioclip_not_loaded"})");
    app().encoder.set(bare_engine());
    auto answer = post("/models/breed/one", R"({"lrId":"dog/1"})");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, R"({"error":"breed_not_installed"})");

    serve({{"breed", {"67ace5.onnx", read_file(model_fixtures::model_once("breed"))}}});
    // The count of 2 covers the dog and the hand-named box; the fox is left out.
    const std::string done_line = "[race] reprise terminee: 2 zone(s) nommee(s)";
    // Counted before the request, as the log may already hold the same line and the backfill may
    // finish before the answer is looked at. Only a rise above this number proves that this run
    // ended.
    const auto before = server_tests::count_of(server_tests::log_text(), done_line);
    answer = post("/models/breed");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"breeds":346,"ok":true})");
    ASSERT_TRUE(testing_support::wait_until(
        [&] { return server_tests::count_of(server_tests::log_text(), done_line) > before; },
        std::chrono::seconds(60)));
    // The log line alone does not show that the run has let go of its flag, so both are awaited
    // before the rows are read and before the next install is asked for.
    ASSERT_TRUE(testing_support::wait_until([&] { return !app().breed_backfill_running.load(); },
                                            std::chrono::seconds(10)));

    // The name is pasted into the SQL, which works because the callers pass column names written
    // in this test. The result follows `text_of`: nullopt stands for NULL here, as the three rows
    // are known to exist.
    const auto column = [&](const char* name, std::int64_t id) {
        return text_of(std::string("SELECT ") + name +
                       " FROM detections WHERE id = " + std::to_string(id));
    };
    EXPECT_TRUE(column("breed", dog));
    // Fatal, because the next line dereferences the value.
    ASSERT_TRUE(column("breed_alts", dog));
    EXPECT_EQ(nlohmann::json::parse(*column("breed_alts", dog)).size(), 3u);
    // Set by hand: the breed stays, the alternatives are written.
    EXPECT_EQ(column("breed", manual), std::nullopt);
    EXPECT_TRUE(column("breed_alts", manual));
    // Only the first candidate is tried.
    EXPECT_EQ(column("breed_alts", fox), std::nullopt);

    const auto status = get("/models/breed");
    // One fewer than the 346 in the install's answer and in the label list; both numbers are
    // pinned, so a change to either count shows up.
    EXPECT_EQ(status["breeds"], 345);
    EXPECT_EQ(status["loaded"], true);
    EXPECT_EQ(status["dogsWaiting"], 2); // the hand-set box and the fox keep breed NULL
    EXPECT_EQ(status["installing"], false);
    EXPECT_TRUE(status["phase"].is_null());

    // Installed already: no download, a backfill starts.
    answer = post("/models/breed");
    EXPECT_EQ(answer.body, R"({"alreadyInstalled":true,"ok":true})");
    // Still one request after two installs, which shows that the second was answered from what is
    // already loaded.
    EXPECT_EQ(service_.server.requests_to("/packs/67ace5.onnx.zip"), 1u);
    ASSERT_TRUE(testing_support::wait_until([&] { return !app().breed_backfill_running.load(); },
                                            std::chrono::seconds(30)));
}

// A failed download answers 502 with a sentence of what failed and what to do; the downloader's
// text (the service's address, the file, the digests) is logged once and left out of the answer.
TEST_F(Addons, FailedDownloadsAnswerASentence) {
    // An engine and an index source are set first, or the routes would refuse with
    // "bioclip_not_loaded" before any download is tried.
    start();
    app().encoder.set(bare_engine());
    app().loaded_index_source.set(std::pair{service_.models(), false});
    // The contents are junk on purpose: each case is expected to fail before the bytes would be
    // loaded as a model or an index. The focus route needs two of these files.
    const std::map<std::string, std::pair<std::string, std::string>> files = {
        {"breed", {"67ace5.onnx", "not a model"}},
        {"index-insect", {"c1d9a4.usearch", "not an index"}},
        {"eye-detector-onnx", {"2e91b3.onnx", "not a model"}},
        {"focus-mask-onnx", {"6c4f2b.onnx", "not a model"}}};
    const std::string unreachable =
        "The resource service could not be reached or did not send the model. Check the internet "
        "connection, then try again.";
    const std::string unchecked = "The model could not be checked against its checksum or "
                                  "unpacked, so it was not installed. Try again later.";
    const std::string busy = "Another model download is running. Try again once it is over.";
    struct Case {
        const char* what;
        Offer offer;
        bool busy;
        // A reference to one of the three sentences above, which live as long as the table does.
        const std::string& answer;
        const char* logged; // a piece of the downloader's own text
    };
    const Case cases[] = {
        {"the service answers 404", Offer::listed_only, false, unreachable,
         "HTTP status client error (404)"},
        {"the connection drops", Offer::dropped, false, unreachable, "error sending request"},
        {"the digest differs", Offer::wrong_digest, false, unchecked, "sha256 mismatch"},
        {"another download runs", Offer::files, true, busy,
         "un telechargement de modele est deja en cours"},
    };
    // Each route is paired with the start of its own log line, so the test also notices a failure
    // logged under another add-on's name.
    const std::pair<const char*, const char*> routes[] = {
        {"/models/breed", "[wrenlo] the breed model download failed: "},
        {"/models/focus-advanced", "[wrenlo] the focus models download failed: "},
        {"/models/insect-index", "[wrenlo] the insect index download failed: "}};
    // Four cases on three routes make twelve runs, and each sets up the service afresh.
    for (const Case& c : cases) {
        for (const auto& [route, line] : routes) {
            SCOPED_TRACE(std::string(c.what) + " " + route);
            // Without this the manifest of the run before, with the digests of another case, could
            // be used again.
            server::clear_manifest_cache();
            serve(files, c.offer);
            std::optional<server::JobClaim> claim;
            // Holds the single download slot for the length of the request. It is released right
            // after the answer, since the next route could not start a download while it is held.
            if (c.busy) claim.emplace(*server::begin_job());
            // The capture begins after `serve` and ends right after the request, so the count of 1
            // below concerns this request alone.
            testing::internal::CaptureStderr();
            const auto answer = post(route);
            const std::string log = testing::internal::GetCapturedStderr();
            claim.reset();
            EXPECT_EQ(answer.status, 502);
            EXPECT_EQ(answer.body, nlohmann::json({{"error", c.answer}}).dump());
            EXPECT_EQ(server_tests::count_of(log, line), 1u) << log;
            const auto logged = log.find(line);
            EXPECT_NE(logged, std::string::npos) << log;
            if (logged != std::string::npos) {
                // The search starts at the route's own line, so the downloader's text has to come
                // after that prefix and not merely somewhere in the log.
                EXPECT_NE(log.find(c.logged, logged), std::string::npos) << log;
            }
            EXPECT_EQ(answer.body.find(c.logged), std::string::npos);
            // The test service runs on the loopback address, so finding it in the body would mean
            // that the service's address had leaked into the answer.
            EXPECT_EQ(answer.body.find("127.0.0.1"), std::string::npos);
        }
    }
}

TEST_F(Addons, BreedLabelsAndOnePhotoChecks) {
    start();
    const auto labels = get("/models/breed/labels");
    EXPECT_EQ(labels["labels"].size(), 346u);
    EXPECT_EQ(labels["labels"].back(), "dingo");
    EXPECT_EQ(labels["wolf"], "wolf");

    struct Case {
        std::string body;
        int status;
        std::string answer;
    };
    auto engine = bare_engine();
    // The classifier is loaded straight from the fixture file and put into the engine, so no
    // download is needed and the requests get past the "breed_not_installed" refusal to the checks
    // of their body.
    auto classifier = breed::BreedClassifier::load(model_fixtures::model_once("breed"));
    ASSERT_TRUE(classifier) << classifier.error().message;
    engine->set_breed(*classifier);
    app().encoder.set(engine);
    // An `lrId` that is not a string counts as missing, the same as an empty object. An id with no
    // picture behind it is a 404 and not a 400.
    const Case cases[] = {
        {R"({"lrId":5})", 400, R"({"error":"lr_id_missing"})"},
        {R"({})", 400, R"({"error":"lr_id_missing"})"},
        {R"({"lrId":"unknown"})", 404, R"({"error":"no_thumbnail"})"},
    };
    for (const auto& c : cases) {
        auto answer = post("/models/breed/one", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.body;
    }
}

TEST_F(Addons, InsectIndexInstallsFromTheModelsFolder) {
    // Set before `start()`, so that the state is created with this threshold already in the
    // database.
    db_.set("rtdetr_min_confidence", "0.5");
    const auto photo = add_photo(*db_.conn, {{"lr_id", "bug"}});
    // One box without a confidence, one above the 0.5 threshold and one below it. The status
    // counts the first two, 2 in all: a missing confidence does not exclude a box, while 0.2 does.
    for (auto confidence :
         {std::optional<double>(), std::optional<double>(0.9), std::optional<double>(0.2)})
        add_detection(*db_.conn, photo,
                      boxed({{"insect_gated", true},
                             {"candidates", "[]"},
                             {"rtdetr_confidence",
                              confidence ? db::Param(*confidence) : db::Param(std::nullopt)}}));
    start();

    auto status = get("/models/insect-index");
    // Null means that there is no engine to ask. With an engine that lacks the shard the same
    // field turns to false, and only then is the gate armed.
    EXPECT_TRUE(status["present"].is_null());
    EXPECT_EQ(status["gateArmed"], false);
    EXPECT_EQ(status["gateLoaded"], false);
    EXPECT_EQ(status["gatedCount"], 2);
    EXPECT_EQ(status["sizeBytes"], 556339377);
    auto answer = post("/models/insect-index");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, R"({"error":"bioclip_not_loaded"})");

    engine_on_the_models_folder();
    status = get("/models/insect-index");
    EXPECT_EQ(status["present"], false);
    EXPECT_EQ(status["gateArmed"], true);

    testing_support::TempDir zip_dir;
    ASSERT_TRUE(usearch_fixture::write_index(zip_dir / "shard",
                                             usearch_fixture::random_unit_vectors(3, 2)));
    // The entry's name inside the archive matters: it is the file name by which the insect shard
    // is known, whatever the source file is called.
    serve({{"index-insect", {"c1d9a4.usearch", read_file(zip_dir / "shard")}}});
    {
        // Another download holds the one slot.
        auto claim = server::begin_job();
        ASSERT_TRUE(claim);
        answer = post("/models/insect-index");
        EXPECT_EQ(answer.status, 502);
        EXPECT_EQ(answer.body,
                  R"({"error":"Another model download is running. Try again once it is over."})");
    }
    answer = post("/models/insect-index");
    EXPECT_EQ(answer.status, 200) << answer.body;
    // Two shards are the engine's "a.usearch" and the new one. `freed` is 3 although the status
    // counted 2, because the box at 0.2, under the threshold, is released as well.
    EXPECT_EQ(answer.body, R"({"freed":3,"ok":true,"shards":2})");
    status = get("/models/insect-index");
    EXPECT_EQ(status["present"], true);
    EXPECT_EQ(status["gateArmed"], false);
    EXPECT_EQ(status["gatedCount"], 0);

    // A second ensure while one runs returns at once, silently.
    const auto log = server_tests::log_text();
    // Stands in for a run in progress. The flag has to be lowered again before the second call, or
    // that call would return because of the flag and prove nothing about the loaded shard.
    server::insect_install_running.store(true);
    server::ensure_insect_index(created_->state, "test");
    server::insect_install_running.store(false);
    // Loaded already: nothing downloaded, nothing logged.
    server::ensure_insect_index(created_->state, "test");
    EXPECT_EQ(server_tests::log_text(), log);
    // One request in total: the attempt made while the slot was held never reached the file, and
    // neither did the two `ensure_insect_index` calls.
    EXPECT_EQ(service_.server.requests_to("/DuroviViridavivu/v2.5/c1d9a4.usearch.zip"), 1u);
    // The install resumed the classifier backlog on a thread: it ends before the state goes.
    EXPECT_TRUE(testing_support::wait_until([] { return server::bioclip_backlog_threads() == 0; },
                                            std::chrono::seconds(60)));
}

TEST_F(Addons, InsectShardOutsideTheEnginesFolderIsReported) {
    start();
    testing_support::TempDir elsewhere;
    ASSERT_TRUE(usearch_fixture::write_index(elsewhere / "a.usearch",
                                             usearch_fixture::random_unit_vectors(2, 1)));
    // Engine and source agree on a folder that is not the one downloads are installed to. The
    // install itself succeeds, but the shard cannot be found when the engine's folder is read
    // again.
    app().encoder.set(bare_engine(elsewhere.path()));
    app().loaded_index_source.set(std::pair{elsewhere.path(), false});
    testing_support::TempDir zip_dir;
    ASSERT_TRUE(usearch_fixture::write_index(zip_dir / "shard",
                                             usearch_fixture::random_unit_vectors(3, 2)));
    serve({{"index-insect", {"c1d9a4.usearch", read_file(zip_dir / "shard")}}});
    auto answer = post("/models/insect-index");
    EXPECT_EQ(answer.status, 500);
    // Both folders are named, so that a reader of the answer can see where the file went and where
    // the engine looks. Built with the JSON library so that keys and escaping match the route's
    // output.
    EXPECT_EQ(answer.body, nlohmann::json({{"error", "fragment_not_visible"},
                                           {"indexDir", elsewhere.path().string()},
                                           {"installedTo", service_.models().string()}})
                               .dump());
}

// The index library's text names the shard's file: the log keeps it, the answer a sentence.
TEST_F(Addons, AnInsectShardThatDoesNotLoadAnswersASentence) {
    start();
    engine_on_the_models_folder();
    // The digest offered is that of this very archive, so download and unpacking pass and the
    // failure can only come from loading the shard.
    serve({{"index-insect", {"c1d9a4.usearch", "not an index"}}});
    testing::internal::CaptureStderr();
    const auto answer = post("/models/insect-index");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body, R"({"error":"the insect index could not be loaded"})");
    const std::string line = "[wrenlo] the insect index could not be loaded: ";
    EXPECT_EQ(server_tests::count_of(log, line), 1u) << log;
    // Looks for the shard's name from the logged line onwards, so a mention earlier in the log
    // does not count.
    EXPECT_NE(log.find("c1d9a4", log.find(line)), std::string::npos) << log;
}

TEST_F(Addons, EnsureWaitsForAnEngineThenFindsTheShardLoaded) {
    start();
    testing_support::TempDir folder;
    // The insect shard is in the engine's folder from the start, so once the engine arrives there
    // is nothing left to install.
    ASSERT_TRUE(usearch_fixture::write_index(folder / "c1d9a4.usearch",
                                             usearch_fixture::random_unit_vectors(2, 1)));
    auto engine = bare_engine(folder.path());
    const auto log = server_tests::log_text();
    // The call blocks until an engine is set, hence a thread of its own. It uses the fixture's
    // state by reference and is joined before the checks.
    std::thread ensure([&] { server::ensure_insect_index(created_->state, "test"); });
    // Waiting for the engine: the run holds the flag.
    ASSERT_TRUE(testing_support::wait_until([] { return server::insect_install_running.load(); },
                                            std::chrono::seconds(10)));
    app().encoder.set(engine);
    ensure.join();
    EXPECT_FALSE(server::insect_install_running.load());
    EXPECT_EQ(server_tests::log_text(), log);
    // Not even the manifest was asked for.
    EXPECT_EQ(service_.server.requests().size(), 0u);
}

class FocusAddon : public Addons {
protected:
    // The models are made here and not in a constructor, because fatal assertions cannot be used
    // in one. An empty path means that the model could not be made, and the test body is then
    // skipped.
    void SetUp() override {
        mask_ = analysis_test::make_model(models_dir_, "mask");
        eyes_ = analysis_test::make_model(models_dir_, "eyes",
                                          R"({"boxes": [[76, 76, 84, 84]], "scores": [0.9]})");
        ASSERT_FALSE(mask_.empty());
        ASSERT_FALSE(eyes_.empty());
    }
    testing_support::TempDir models_dir_;
    fs::path mask_, eyes_;
};

TEST_F(FocusAddon, StatusFollowsTheDownloadAndInstallsRefuseAtOnce) {
    start();
    auto status = get("/models/focus-advanced");
    // Compares the whole text, so an added or renamed field fails too. The JSON library writes
    // keys in alphabetical order, which is the order expected here.
    EXPECT_EQ(status.dump(),
              R"({"backfilling":false,"error":null,"eyeLoaded":false,"finalizing":false,)"
              R"("installing":false,"loaded":false,"phase":null,"received":0,)"
              R"("sizeBytes":210322303,"total":0,"waiting":0})");

    // The mask is downloading: the eye detector, fetched first, counts whole.
    {
        // Holding the slot is what makes the status say that an install is running, though no
        // download takes place.
        auto claim = server::begin_job();
        ASSERT_TRUE(claim);
        server::with_progress([](server::DownloadProgress& p) {
            // Each add-on file is a job of its own: the record lists the mask alone.
            p.files = {{"focus-mask-onnx", "AdvancedFocus", 10, 165114970, "downloading", {}}};
            p.overall_received = 10;
        });
        status = get("/models/focus-advanced");
        EXPECT_EQ(status["phase"], "u2net");
        // The total of 210322303 less the mask's 165114970 leaves 45207333 for the eye detector,
        // counted whole, and the mask's 10 bytes bring it to 45207343.
        EXPECT_EQ(status["received"], 45207343);
        EXPECT_EQ(status["total"], 210322303);
        EXPECT_EQ(status["installing"], true);
        EXPECT_EQ(status["finalizing"], false);
    }

    // Raised by hand to imitate an install that has finished downloading and is still being set
    // up. It is lowered again before the real install, which would otherwise be refused in the
    // same way.
    app().focus_finalizing.store(true);
    auto answer = post("/models/focus-advanced");
    EXPECT_EQ(answer.status, 409);
    EXPECT_EQ(answer.body, R"({"error":"already_installing"})");
    EXPECT_EQ(get("/models/focus-advanced")["finalizing"], true);
    app().focus_finalizing.store(false);

    serve({{"eye-detector-onnx", {"2e91b3.onnx", read_file(eyes_)}},
           {"focus-mask-onnx", {"6c4f2b.onnx", read_file(mask_)}}});
    answer = post("/models/focus-advanced");
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"eyeLoaded":true,"ok":true})");
    // The install also switches the add-on on, and the choice is stored in the database and not
    // only in memory.
    EXPECT_EQ(text_of("SELECT value FROM settings WHERE key = 'focus_advanced_enabled'"), "1");
    EXPECT_FALSE(app().focus_finalizing.load());
    // The first backfill has to end before the second request, so that the wait after that request
    // is for the run it started.
    ASSERT_TRUE(testing_support::wait_until([&] { return !app().focus_backfill_running.load(); },
                                            std::chrono::seconds(30)));
    answer = post("/models/focus-advanced");
    EXPECT_EQ(answer.body, R"({"alreadyInstalled":true,"eyeLoaded":true,"ok":true})");
    ASSERT_TRUE(testing_support::wait_until([&] { return !app().focus_backfill_running.load(); },
                                            std::chrono::seconds(30)));
}

TEST_F(FocusAddon, BackfillScoresFromTheFileSafeThumbnail) {
    // Slash and colon both need replacing in a file name: the thumbnail of "cat/a:1" must be found
    // as "cat_a_1", which the check on the path below confirms.
    const auto photo = add_photo(*db_.conn, {{"lr_id", "cat/a:1"}});
    const auto box = add_detection(*db_.conn, photo, boxed({{"rtdetr_confidence", 0.9}}));
    start();
    write_thumbnail(app().thumbs_dir, "cat/a:1");
    ASSERT_TRUE(fs::exists(server::thumb_path_for(app().thumbs_dir, "cat_a_1", false)));
    auto engine = focus_advanced::FocusAdvancedEngine::load(mask_, eyes_, false, 1);
    ASSERT_TRUE(engine) << engine.error().message;
    // The engine is put in place directly and not through the install route, which would also have
    // switched the add-on on. The first run below depends on it being off.
    app().focus_engine.set(
        std::make_shared<focus_advanced::FocusAdvancedEngine>(std::move(*engine)));

    // Counts the closing line, starts a backfill and waits for one more such line, then for the
    // flag. Both runs must report one photo. A failed assertion leaves this lambda only, so the
    // checks after it still run.
    const auto run = [&] {
        const std::string line = "[focus-avance] reprise terminee: 1 photo(s)";
        const auto before = server_tests::count_of(server_tests::log_text(), line);
        server::spawn_focus_advanced_backfill(created_->state, false);
        ASSERT_TRUE(testing_support::wait_until(
            [&] { return server_tests::count_of(server_tests::log_text(), line) > before; },
            std::chrono::seconds(30)));
        ASSERT_TRUE(testing_support::wait_until(
            [&] { return !app().focus_backfill_running.load(); }, std::chrono::seconds(10)));
    };
    // Cast to text because `text_of` reads its column as text.
    const std::string score =
        "SELECT focus_score_advanced::VARCHAR FROM detections WHERE id = " + std::to_string(box);
    // The add-on off: the photo is visited, nothing is written.
    run();
    EXPECT_EQ(text_of(score), std::nullopt);
    // Only the settings in memory change. The first run wrote no score, so the photo is still
    // there to be picked up by the next one.
    app().settings.with([](server::ServerSettings& s) { s.focus_advanced_enabled = true; });
    run();
    EXPECT_TRUE(text_of(score));
    EXPECT_TRUE(
        text_of("SELECT focus_label_advanced FROM detections WHERE id = " + std::to_string(box)));
    EXPECT_EQ(get("/models/focus-advanced")["waiting"], 0);
}

TEST(PacksRoute, ListsInstalledPacks) {
    // The shared home has to be set up before HOME is pointed at the temporary folder below, as in
    // the fixture above.
    server_tests::test_home();
    testing_support::TempDir home;
    testing_support::ScopedEnv env;
    env.set("HOME", home.path().string());
    auto router = server::build_router(server_tests::test_state());
    auto answer = server_tests::call(router, "GET", "/packs");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"globalIndexReady":false,"packs":[]})");

    // Asked for after HOME was changed, so these paths lie in the temporary folder, where the
    // route looks as well.
    auto manager = pack::PackManager::default_paths();
    ASSERT_TRUE(manager);
    ASSERT_TRUE(pack::write_pack_manifest(manager->pack_dir("a"), {"a", "1.0", "aves", 1}));
    testing_support::write_file(manager->pack_dir("a") / "species.json", R"([[["x"],"X"]])");
    ASSERT_TRUE(pack::write_pack_embeddings(manager->pack_dir("a"), {usearch_fixture::axis(0)}));
    // Comes after the manifest, the species list and the embeddings, since it builds the index
    // from the installed packs. The route then reports `globalIndexReady` as true.
    ASSERT_TRUE(manager->rebuild_global_index());
    answer = server_tests::call(router, "GET", "/packs");
    EXPECT_EQ(answer.body, R"({"globalIndexReady":true,"packs":[{"animal_class":"aves",)"
                           R"("name":"a","species_count":1,"version":"1.0"}]})");

    // The same router now fails, which shows that the home folder is looked up for each request
    // and not kept from when the router was built.
    env.unset("HOME");
    answer = server_tests::call(router, "GET", "/packs");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.body,
              R"({"error":"the installed packs could not be listed; the home folder is not set"})");
    // The wording of the underlying error must not reach the client, only the route's own
    // sentence.
    EXPECT_EQ(answer.body.find("cannot determine"), std::string::npos);
}

} // namespace addon_routes_test
