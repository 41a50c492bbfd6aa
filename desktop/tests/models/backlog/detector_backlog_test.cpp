// Photos stored while no detector is loaded: they wait (no analysis stamp, never "without
// animals"), are analysed once when the detector loads, and an unreadable one stops waiting at
// its attempt cap; boxes stored while no species engine is loaded are named once it loads.
#include "desktop/models/detector_backlog.hpp"

#include "core/tests/support/detection_store.hpp"
#include "core/tests/tools/image_fixtures.hpp"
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

/// A red animal-like blob (what the stand-in detector boxes) on a striped green ground with pixel
/// noise, as 8-bit RGB: sharpness means something and a rescaled copy scores otherwise.
fixtures::Buf blob_rgb(int width, int height) {
    fixtures::Buf rgb(std::size_t(width) * height * 3);
    std::uint32_t seed = 7;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int n = int(seed >> 27) - 16;
            const double u = double(x) / width, v = double(y) / height;
            const bool blob = (u - 0.4) * (u - 0.4) + (v - 0.5) * (v - 0.5) < 0.05;
            const bool stripe = (x / 24 + y / 24) % 2 == 0;
            std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
            p[0] = std::uint8_t(std::clamp((blob ? 200 + (stripe ? 30 : 0) : 60) + n, 0, 255));
            p[1] = std::uint8_t(std::clamp((blob ? 40 : 120 + (stripe ? 25 : 0)) + n, 0, 255));
            p[2] = std::uint8_t(std::clamp((blob ? 40 : 50) + n, 0, 255));
        }
    return rgb;
}

/// The blob photo as a PNG, made once.
const std::string& blob_png() {
    static const std::string png = [] {
        const fixtures::Buf bytes = fixtures::png(1200, 800, blob_rgb(1200, 800), 3);
        return std::string(bytes.begin(), bytes.end());
    }();
    return png;
}

/// One stored box: its place and the focus the photo's analysis gave it.
struct FocusedBox {
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<double> focus;
    std::string label;
};

std::vector<FocusedBox> focused_boxes(Sources& f) {
    auto rows = f.sql("SELECT bbox_x, bbox_y, bbox_w, bbox_h, focus_score, focus_label FROM "
                      "detections ORDER BY bbox_x, bbox_y");
    std::vector<FocusedBox> out;
    for (std::size_t r = 0; r < rows.row_count(); ++r)
        out.push_back({*rows.get_double(r, 0), *rows.get_double(r, 1), *rows.get_double(r, 2),
                       *rows.get_double(r, 3), rows.get_double(r, 4),
                       rows.get_text(r, 5).value_or("")});
    return out;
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
        std::this_thread::yield(); // the loader's clock is this count, not the real one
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

// A waiting photo whose thumbnail is gone is analysed from its file through the folder ingest's
// decoder, whatever format that reads (a camera RAW by its embedded preview).
TEST(DetectorBacklog, AWaitingPhotoWhoseThumbnailIsGoneIsAnalysedFromItsFile) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const auto nef = [] {
        fixtures::RawSpec spec;
        spec.exif.make = "NIKON";
        spec.previews = {fixtures::jpeg(1620, 1080)};
        spec.strips = {4096};
        const fixtures::Buf file = fixtures::tiff_raw(spec);
        return std::string(file.begin(), file.end());
    };
    const std::vector<Case> cases = {{"blob.png", blob_png()}, {"DSC_0001.NEF", nef()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sources f;
        const fs::path root = f.dir() / "Photos";
        fs::create_directories(root);
        testing_support::write_file(root / c.name, c.bytes);
        ASSERT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
        ASSERT_TRUE(f.settle());
        auto row = f.sql("SELECT thumbnail_path FROM images WHERE analyzed_at IS NULL");
        ASSERT_EQ(row.row_count(), 1u) << "stored, waiting";
        if (auto thumb = row.get_text(0, 0)) fs::remove(*thumb);
        testing_support::TempDir models;
        load_detector(f, models.path());

        ASSERT_TRUE(server::run_detector_backlog(f.state()));
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE analyzed_at IS NULL"), 0);
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images WHERE detector_attempts = 1"), 1);
    }
}

// The boxes the backlog stores carry the focus an ingest with the detector loaded gives the same
// file: the same boxes, the same score and label.
TEST(DetectorBacklog, BacklogBoxesHaveTheFocusIngestGivesThem) {
    const auto scan = [](Sources& f) {
        const fs::path root = f.dir() / "Photos";
        fs::create_directories(root);
        testing_support::write_file(root / "blob.png", blob_png());
        EXPECT_EQ(f.post_json("/source/add", {{"path", root.string()}})["ok"], true);
        EXPECT_TRUE(f.settle());
    };
    testing_support::TempDir models;
    Sources ingested;
    load_detector(ingested, models.path());
    scan(ingested);
    const std::vector<FocusedBox> want = focused_boxes(ingested);
    ASSERT_FALSE(want.empty()) << "the stand-in detector boxes the blob at ingest";

    Sources waited;
    scan(waited);
    ASSERT_EQ(waited.count("SELECT COUNT(*) FROM images WHERE analyzed_at IS NULL"), 1);
    load_detector(waited, models.path());
    ASSERT_TRUE(server::run_detector_backlog(waited.state()));
    const std::vector<FocusedBox> got = focused_boxes(waited);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(got[i].x, want[i].x, 1e-6);
        EXPECT_NEAR(got[i].y, want[i].y, 1e-6);
        EXPECT_NEAR(got[i].w, want[i].w, 1e-6);
        EXPECT_NEAR(got[i].h, want[i].h, 1e-6);
        ASSERT_TRUE(want[i].focus.has_value());
        ASSERT_TRUE(got[i].focus.has_value()) << "label " << got[i].label;
        EXPECT_NEAR(*got[i].focus, *want[i].focus, 1e-3 * *want[i].focus);
        EXPECT_EQ(got[i].label, want[i].label);
        EXPECT_NE(got[i].label, "unknown");
    }
}
