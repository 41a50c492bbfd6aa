// Photos stored while no detector is loaded: they wait (no analysis stamp, never "without
// animals"), are analysed once when the detector loads, and an unreadable one stops waiting at
// its attempt cap; boxes stored while no species engine is loaded are named once it loads.
#include "desktop/models/detector_backlog.hpp"

#include "core/tests/support/detection_store.hpp"
#include "desktop/models/bioclip_backlog.hpp"
#include "desktop/models/model_load_tasks.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

namespace detector_backlog_test {

using sources_fixture::Sources;
using testing_support::wait_until;
namespace fs = std::filesystem;

/// A folder "Photos" of `n` generated photos, added and scanned without a detector.
fs::path scan_without_detector(Sources& f, int n) {
    const fs::path root = f.dir() / "Photos";
    for (int k = 0; k < n; ++k) Sources::jpeg(root / ("p" + std::to_string(k) + ".jpg"));
    EXPECT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
    EXPECT_TRUE(f.settle());
    return root;
}

/// The backlog's detector runs per photo, counted from the timing lines while it lives.
struct BacklogRuns {
    BacklogRuns() {
        server::set_perf_line_observer([this](std::string_view line) {
            if (!line.starts_with("stage=rtdetr_backlog ")) return;
            const auto at = line.find(" lr_id=");
            std::lock_guard lock(mutex);
            ++runs[std::string(line.substr(at + 7))];
        });
    }
    ~BacklogRuns() { server::set_perf_line_observer({}); }
    std::map<std::string, int> seen() {
        std::lock_guard lock(mutex);
        return runs;
    }
    std::mutex mutex;
    std::map<std::string, int> runs;
};

std::map<std::string, int> once_each(Sources& f) {
    std::map<std::string, int> out;
    auto rows = f.sql("SELECT lr_id FROM images ORDER BY lr_id");
    for (std::size_t r = 0; r < rows.row_count(); ++r) out[*rows.get_text(r, 0)] = 1;
    return out;
}

/// The state's detector loaded from the sealed stand-in, as a load would publish it.
void load_detector(Sources& f, const fs::path& dir) {
    model_loader_fixture::write_detector_pack(dir);
    auto loaded = inference::load_rtdetr_from_file(dir / "01ef96.pak", false);
    ASSERT_TRUE(loaded) << loaded.error().message;
    f.app().detector.set(*loaded);
}

} // namespace detector_backlog_test

using namespace detector_backlog_test;

TEST(DetectorBacklog, AFolderScannedWithoutADetectorWaitsAndIsNotWithoutAnimals) {
    Sources f;
    scan_without_detector(f, 4);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Photos'"), 4);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE analyzed_at IS NOT NULL"), 0);
    const auto stats = f.get_json("/stats");
    EXPECT_EQ(stats["modelReady"], false);
    EXPECT_EQ(stats["analyzed"], 4);
    EXPECT_EQ(stats["waiting"], 4);
    EXPECT_EQ(stats["withoutAnimals"], 0);
    // The analysis report counts none of them as analysed.
    const auto report = f.get_json("/source/report?catalog=Photos");
    EXPECT_EQ(report["analyzed"], 0);
}

// The sealed stand-in detector placed while the loader waits for it: the load starts the
// backlog, every waiting photo is run through the detector once, and a second load (new model
// files) finds nothing left.
TEST(DetectorBacklog, PlacingTheDetectorAnalysesEachWaitingPhotoOnce) {
    Sources f;
    scan_without_detector(f, 3);
    ASSERT_EQ(f.get_json("/stats")["waiting"], 3);

    testing_support::TempDir models;
    server::ModelLoaderEnv env;
    env.data_dir = models.path() / "data";
    env.models_cache = models.path() / "cache";
    fs::create_directories(env.data_dir);
    fs::create_directories(env.models_cache);
    env.emit = [](std::string_view, const nlohmann::json&) {};
    std::atomic<int> sleeps{0};
    env.sleep = [&](std::chrono::milliseconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (++sleeps == 2) model_loader_fixture::write_detector_pack(env.models_cache);
    };
    env.start_detector_backlog = [](const server::ServerState& state) {
        server::resume_detector_backlog(state);
    };
    BacklogRuns runs;
    std::thread loader([&] { server::run_detector_loader(f.state(), env); });
    const auto settled = [&] {
        return f.count("SELECT COUNT(*) FROM images WHERE analyzed_at IS NULL") == 0 &&
               server::detector_backlog_threads() == 0;
    };
    EXPECT_TRUE(wait_until(settled));
    f.app().models_generation.send(1);
    EXPECT_TRUE(wait_until([&] {
        return f.app().detector_models_generation.load() == 1 &&
               server::detector_backlog_threads() == 0;
    }));
    f.app().models_generation.close();
    loader.join();
    ASSERT_TRUE(wait_until([] { return server::detector_backlog_threads() == 0; }));

    EXPECT_EQ(runs.seen(), once_each(f));
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE detector_attempts = 1"), 3);
    // The dashboards' index catches up with the writes on a later ask.
    EXPECT_TRUE(wait_until([&] { return f.get_json("/stats")["waiting"] == 0; }));
    EXPECT_EQ(f.get_json("/stats")["analyzed"], 3);
    EXPECT_EQ(f.get_json("/source/report?catalog=Photos")["analyzed"], 3);
    EXPECT_TRUE(f.app().passes.snapshot().empty()) << "the progress pass ends with the job";
}

// A photo whose thumbnail and file are both gone pays one attempt per detector load and stops
// waiting at the cap; the readable photo is analysed at the first load.
TEST(DetectorBacklog, APhotoWhoseFilesAreGoneStopsWaitingAtItsCap) {
    Sources f;
    const fs::path root = scan_without_detector(f, 2);
    auto gone = f.sql("SELECT lr_id, thumbnail_path FROM images WHERE lr_path LIKE '%/p1.jpg'");
    ASSERT_EQ(gone.row_count(), 1u);
    const std::string gone_id = *gone.get_text(0, 0);
    fs::remove(root / "p1.jpg");
    fs::remove(*gone.get_text(0, 1));
    testing_support::TempDir models;
    load_detector(f, models.path());

    const auto attempts = [&] {
        return f.count("SELECT COALESCE(detector_attempts, 0) FROM images WHERE lr_id = ?",
                       {gone_id});
    };
    const auto pending = [&] {
        auto guard = f.app().db.writer.lock();
        auto photos = server::detector_backlog(guard.conn());
        EXPECT_TRUE(photos);
        std::vector<std::string> ids;
        for (const auto& p : photos.value_or(std::vector<server::DetectorBacklogPhoto>{}))
            ids.push_back(p.lr_id);
        return ids;
    };
    BacklogRuns runs;
    for (std::int64_t load = 1; load <= 3; ++load) {
        SCOPED_TRACE(load);
        const auto now = pending();
        EXPECT_EQ(now.size(), load == 1 ? 2u : 1u) << "the readable photo waits for one load";
        EXPECT_NE(std::find(now.begin(), now.end(), gone_id), now.end());
        ASSERT_TRUE(server::run_detector_backlog(f.state()));
        EXPECT_EQ(attempts(), load);
    }
    EXPECT_TRUE(pending().empty());
    ASSERT_TRUE(server::run_detector_backlog(f.state()));
    EXPECT_EQ(attempts(), 3);
    EXPECT_EQ(runs.seen().count(gone_id), 0u) << "nothing to run the detector on";
    EXPECT_EQ(runs.seen().size(), 1u);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE analyzed_at IS NULL"), 1);
}

TEST(DetectorBacklog, WaitsOnlyWithoutAStampBelowTheCapAndWithSomethingToRead) {
    struct Case {
        const char* lr_id;
        testing_support::Columns columns;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"thumbnail", {{"thumbnail_path", "/t/a.jpg"}}, true},
        {"file only", {{"lr_path", "/p/a.jpg"}}, true},
        {"below the cap", {{"thumbnail_path", "/t/b.jpg"}, {"detector_attempts", 2}}, true},
        {"at the cap", {{"thumbnail_path", "/t/c.jpg"}, {"detector_attempts", 3}}, false},
        {"analysed", {{"thumbnail_path", "/t/d.jpg"}, {"analyzed_at", "2024-06-01 10:00:00"}},
         false},
        {"nothing to read", {}, false},
    };
    Sources f;
    std::vector<std::string> expected;
    {
        auto guard = f.app().db.writer.lock();
        for (const Case& c : cases) {
            testing_support::Columns columns = c.columns;
            columns.emplace_back("lr_id", c.lr_id);
            testing_support::add_photo(guard.conn(), columns);
            if (c.waits) expected.push_back(c.lr_id);
        }
    }
    auto guard = f.app().db.writer.lock();
    auto photos = server::detector_backlog(guard.conn());
    ASSERT_TRUE(photos) << photos.error().message;
    std::vector<std::string> got;
    for (const auto& p : *photos) got.push_back(p.lr_id);
    EXPECT_EQ(got, expected);
}

// Boxes stored while no species engine was loaded are named once it loads (the classifier
// backlog the load starts, run here on the test's thread).
TEST(SpeciesBacklog, BoxesStoredWithoutAnEngineAreNamedOnceItLoads) {
    testing_support::TempDir dir;
    ingest_fixture::Store store;
    const fs::path thumb = dir.path() / "thumb.jpg";
    testing_support::write_file(thumb, ingest_fixture::jpeg_of(320, 240));
    std::int64_t box = 0;
    {
        auto guard = store.app().db.writer.lock();
        const auto image = testing_support::add_photo(
            guard.conn(), {{"lr_id", "boxed"}, {"thumbnail_path", thumb.string()},
                           {"analyzed_at", "2024-06-01 10:00:00"}});
        box = testing_support::add_detection(
            guard.conn(), image,
            {{"candidates", "[]"}, {"rtdetr_confidence", 0.9}, {"animal_class", "bird"},
             {"bbox_x", 0.2}, {"bbox_y", 0.2}, {"bbox_w", 0.5}, {"bbox_h", 0.5}});
    }
    const auto candidates = [&] {
        auto rows = store.sql("SELECT candidates FROM detections WHERE id = ?", {box});
        return rows.row_count() ? rows.get_text(0, 0).value_or("") : std::string("(gone)");
    };
    ASSERT_TRUE(server::run_bioclip_backlog(store.state()));
    EXPECT_EQ(candidates(), "[]") << "no engine: nothing named";
    std::filesystem::create_directories(dir.path() / "engine");
    species_engine_fixture::install_engine(store, dir.path() / "engine", {0.9f, 0.8f, 0.7f});
    ASSERT_TRUE(server::run_bioclip_backlog(store.state()));
    const std::string named = candidates();
    EXPECT_NE(named.find("\"commonName\""), std::string::npos) << named;
}
