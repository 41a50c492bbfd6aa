// The detector and species-engine loaders over generated model files: waiting for files, the
// published slots and records, failures reported to the page, the pass after a change of the
// model files, and the accelerator latch files of the species encoder.
#include "core/bioclip/engine.hpp"
#include "desktop/models/model_slots.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"

#include <gtest/gtest.h>

namespace model_loaders_test {

using model_loader_fixture::count_of;
using model_loader_fixture::LoaderRig;
using testing_support::wait_until;

/// Captures standard error for the life of the object.
struct Stderr {
    // gtest holds one stderr capture at a time, and it ends in take(), not when the object goes
    // out of scope. Each test therefore builds one object and calls take() once, after the loader
    // thread has ended.
    Stderr() { testing::internal::CaptureStderr(); }
    std::string take() { return testing::internal::GetCapturedStderr(); }
};

} // namespace model_loaders_test

using namespace model_loaders_test;

TEST(DetectorLoader, WaitsForTheFileThenPublishesTheDetector) {
    LoaderRig rig;
    // The hook runs on the loader thread, inside its pause. Writing the pack at pause 2 means the
    // loader has found the file missing at least twice, so the count of one waiting line below
    // shows that retries do not repeat the message.
    rig.on_sleep = [&](int n) {
        if (n == 2) model_loader_fixture::write_detector_pack(rig.env.data_dir / "models");
    };
    Stderr err;
    rig.start_detector();
    ASSERT_TRUE(wait_until([&] { return server::detector_available(rig.state()); }));
    // stop() joins the loader thread before the text is taken, so the capture holds all that the
    // loader wrote and no line can come after it.
    rig.stop();
    const std::string out = err.take();
    EXPECT_EQ(count_of(out, "[wrenlo] RT-DETR model not present — waiting for download…"), 1u);
    EXPECT_NE(out.find("[wrenlo] RT-DETR model now present — loading"), std::string::npos);
    EXPECT_NE(out.find("[wrenlo] RT-DETR ready (AnimalDetect 3.0 on onnx)"), std::string::npos);
    // A missing file is a reason to wait, not a failure: no page event is sent while the loader
    // pauses.
    EXPECT_TRUE(rig.events_seen().empty());
    auto record = rig.app().detector_model.get();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->encrypted,
              download::ModelManifest::embedded().spec_for_install_as("01ef96.pak")->encrypted);
    EXPECT_EQ(record->required_edge, 576u);
    EXPECT_FALSE(rig.app().detector_load_error.get());
}

TEST(DetectorLoader, CorruptPackKeepsTheEarlierDetectorAndReportsTheFailure) {
    LoaderRig rig;
    // An earlier pass published a detector.
    model_loader_fixture::write_detector_pack(rig.dir.path() / "earlier");
    // The "earlier" folder is neither the models cache nor the data folder's models folder, so the
    // loader does not pick up this good pack. write_detector_pack also installed the key that this
    // load needs.
    auto earlier = inference::load_rtdetr_from_file(rig.dir.path() / "earlier" / "01ef96.pak", false);
    ASSERT_TRUE(earlier) << earlier.error().message;
    rig.app().detector.set(*earlier);
    // A file under the pack's name ends the wait for a download, so the loader goes straight to a
    // load that fails on the content.
    testing_support::write_file(rig.env.models_cache / "01ef96.pak", "not a model pack");

    Stderr err;
    rig.start_detector();
    ASSERT_TRUE(wait_until([&] { return rig.app().detector_load_error.get().has_value(); }));
    rig.stop();
    const std::string out = err.take();
    EXPECT_NE(out.find("RT-DETR unavailable — detection disabled (failed): "), std::string::npos);
    const auto error = *rig.app().detector_load_error.get();
    EXPECT_EQ(error.kind, "failed");
    // A failed pass records its error beside the slot and leaves the slot alone: detection goes on
    // with the detector that was set before the loader started.
    EXPECT_EQ(rig.app().detector.get(), *earlier);

    const auto events = rig.events_seen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "model-load-error");
    const nlohmann::json& payload = events[0].second;
    EXPECT_EQ(payload.at("kind"), "failed");
    EXPECT_EQ(payload.at("model"), "Animal detection");
    EXPECT_EQ(payload.at("source"), "detector");
    ASSERT_FALSE(payload.at("paths").empty());
    EXPECT_EQ(payload.at("paths")[0], (rig.env.models_cache / "01ef96.pak").string());
}

TEST(DetectorLoader, TwoChangesDuringAPassGiveExactlyOneMorePass) {
    LoaderRig rig;
    rig.on_sleep = [&](int n) {
        if (n != 1) return;
        // Both sends and the pack are done on the loader thread within its first pause, so
        // generations 1 and 2 both fall inside the first pass. The channel keeps the latest value,
        // so the loader then sees one change, to 2: one "changed" line and two "ready" lines, not
        // three.
        rig.app().models_generation.send(1);
        rig.app().models_generation.send(2);
        model_loader_fixture::write_detector_pack(rig.env.models_cache);
    };
    Stderr err;
    rig.start_detector();
    ASSERT_TRUE(wait_until([&] { return rig.app().detector_models_generation.load() == 2; }));
    rig.stop();
    const std::string out = err.take();
    EXPECT_EQ(count_of(out, "[wrenlo] model files changed — reloading the detector"), 1u);
    EXPECT_EQ(count_of(out, "[wrenlo] RT-DETR ready ("), 2u);
}

TEST(SpeciesLoader, NoCatalogFailsAtOnceWithTheFolders) {
    LoaderRig rig;
    model_loader_fixture::write_encoder(rig.env.models_cache);
    Stderr err;
    rig.start_species();
    ASSERT_TRUE(wait_until([&] { return !rig.events_seen().empty(); }));
    rig.stop();
    const std::string out = err.take();
    EXPECT_NE(out.find("[wrenlo] BioCLIP model files not found — refine unavailable"),
              std::string::npos);
    // Unlike a missing detector pack, a missing catalog is not waited for: the loader reports it
    // without a single pause.
    EXPECT_EQ(rig.sleeps_seen(), 0);
    const auto events = rig.events_seen();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "model-load-error");
    // Comparing the dumped text covers the whole payload, so an extra key would fail too. The
    // inner braces hold two plain strings, which nlohmann::json turns into an array, while the
    // outer name and value pairs become an object. The models cache comes first in that array.
    EXPECT_EQ(events[0].second.dump(),
              nlohmann::json({{"model", "Species identification"},
                              {"paths", {rig.env.models_cache.string(),
                                         (rig.env.data_dir / "models").string()}}})
                  .dump());
    EXPECT_FALSE(rig.app().encoder.get());
}

TEST(SpeciesLoader, LoadsWithTheIndexOfAnotherFolderAndStartsTheWaitingWork) {
    LoaderRig rig;
    model_loader_fixture::write_encoder(rig.env.models_cache);
    // The three inputs are spread on purpose: encoder in the models cache, catalog in the data
    // folder, index in its models folder. The catalog is written first because its row count sets
    // the number of vectors in the index.
    const std::size_t rows = model_loader_fixture::write_catalog(rig.env.data_dir);
    model_loader_fixture::write_index(rig.env.data_dir / "models", rows);
    // An unreadable breed model must not stop the species engine: the pass logs that breeds are
    // unavailable and still publishes the encoder.
    testing_support::write_file(rig.env.models_cache / "67ace5.onnx", "not a breed model");

    Stderr err;
    rig.start_species();
    ASSERT_TRUE(wait_until([&] { return rig.app().encoder.get() != nullptr; }));
    ASSERT_TRUE(wait_until([&] { return rig.backlogs.load() == 1; }));
    // A new generation makes the loader run a second pass. The backlog starts again after it, but
    // the interrupted restore does not: two passes give backlogs 2 and restores 1. The rig's
    // constructor clears the flag that would otherwise carry over from an earlier test.
    rig.app().models_generation.send(1);
    ASSERT_TRUE(wait_until([&] { return rig.backlogs.load() == 2; }));
    rig.stop();
    const std::string out = err.take();
    EXPECT_NE(out.find(fmt::format("[wrenlo] loading BioCLIP from {} (encoder={}",
                                   rig.env.models_cache.string(),
                                   (rig.env.models_cache / "BioCLIP2ImageEncoder_fp16.onnx").string())),
              std::string::npos);
    EXPECT_NE(out.find("DuroviViridavivu 2.5 on onnx)"), std::string::npos);
    EXPECT_NE(out.find("[wrenlo] races indisponibles: "), std::string::npos);
    EXPECT_EQ(rig.restores.load(), 1);

    auto paths = rig.app().bioclip_load_paths.get();
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->index_folder, rig.env.data_dir / "models");
    EXPECT_EQ(paths->catalog, rig.env.data_dir / "taxonomy.duckdb");
    EXPECT_EQ(rig.app().loaded_index_source.get()->first, rig.env.data_dir / "models");
    auto record = rig.app().encoder_model.get();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "DuroviViridavivu");
    EXPECT_EQ(record->required_edge, 224u);
    EXPECT_EQ(rig.app().species_numbers.get().size(), rig.app().encoder.get()->dex_numbers().size());
    EXPECT_TRUE(rig.events_seen().empty());
}

namespace model_loaders_test {

/// Runs one species pass over complete model files in `rig` and stops the loader.
std::string one_species_pass(LoaderRig& rig) {
    model_loader_fixture::write_encoder(rig.env.models_cache);
    // The inner call runs first: it writes the catalog to the data folder and returns the row
    // count that sizes the index in the models cache.
    model_loader_fixture::write_index(rig.env.models_cache,
                                      model_loader_fixture::write_catalog(rig.env.data_dir));
    Stderr err;
    rig.start_species();
    EXPECT_TRUE(wait_until([&] { return rig.app().encoder.get() != nullptr; }));
    // The encoder slot can fill before the pass has finished its other work. Joining the thread
    // here lets callers inspect marker files, counters and flags without racing the loader.
    rig.stop();
    return err.take();
}

std::filesystem::path data_file(LoaderRig& rig, const char* name) {
    return rig.env.data_dir / name;
}

} // namespace model_loaders_test

TEST(SpeciesLoader, CrashSentinelLatchesTheEncoderOnTheCpuAndShowsTheNoticeOnce) {
    // Declared outside the block because the first rig deletes its own temporary folder at the
    // closing brace; the data folder has to outlive it to reach the second rig.
    testing_support::TempDir keep;
    const std::filesystem::path data_dir = keep.path() / "data";
    {
        LoaderRig rig;
        // The tag matches the version in use, even with its trailing newline, so the version check
        // does not clear anything. What is left is the attempt file, the mark of an accelerated
        // load that began and did not finish.
        testing_support::write_file(data_file(rig, "bioclip-accel-probe.tag"), "1.15.4\n");
        testing_support::write_file(data_file(rig, "bioclip-accel.attempt"), "");
        const std::string out = one_species_pass(rig);
        EXPECT_EQ(testing_support::read_file(data_file(rig, "bioclip-accel-disabled.lock")),
                  "BioCLIP DirectML load crashed a prior launch; encoder pinned to the CPU EP.\n");
        // The attempt file is turned into the lasting lock file and removed. If it stayed, the
        // next launch would count the same crash again and show a second notice.
        EXPECT_FALSE(std::filesystem::exists(data_file(rig, "bioclip-accel.attempt")));
        EXPECT_TRUE(rig.app().gpu_accel_degraded.load());
        EXPECT_EQ(rig.notices.load(), 1);
        EXPECT_NE(out.find("disable_gpu_accel=true arm_sentinel=false"), std::string::npos);
        // The next launch uses the same data folder.
        std::filesystem::rename(rig.env.data_dir, data_dir);
    }
    LoaderRig next;
    // The rig's constructor has already made a data folder, which must go before the kept one can
    // take its place.
    std::filesystem::remove_all(next.env.data_dir);
    std::filesystem::rename(data_dir, next.env.data_dir);
    one_species_pass(next);
    EXPECT_TRUE(next.app().gpu_accel_degraded.load());
    // The lock file alone keeps the encoder on the CPU, so the degraded flag is set again, but the
    // notice belongs to the launch that created the lock.
    EXPECT_EQ(next.notices.load(), 0);
}

TEST(SpeciesLoader, AnotherDirectmlTagClearsTheLatchForOneRetry) {
    LoaderRig rig;
    testing_support::write_file(data_file(rig, "bioclip-accel-probe.tag"), "1.15.3");
    testing_support::write_file(data_file(rig, "bioclip-accel-disabled.lock"), "latched\n");
    // Lock and attempt file are both present, yet the changed tag wins over both: the lock goes,
    // the new tag is stored, and the leftover attempt does not latch the encoder again or raise a
    // notice.
    testing_support::write_file(data_file(rig, "bioclip-accel.attempt"), "");
    const std::string out = one_species_pass(rig);
    EXPECT_NE(out.find("[wrenlo] bundled DirectML changed (1.15.3 -> 1.15.4) → clearing the "
                       "GPU-accel latch for one retry"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data_file(rig, "bioclip-accel-disabled.lock")));
    EXPECT_EQ(testing_support::read_file(data_file(rig, "bioclip-accel-probe.tag")), "1.15.4");
    EXPECT_FALSE(rig.app().gpu_accel_degraded.load());
    EXPECT_EQ(rig.notices.load(), 0);
}

TEST(SpeciesLoader, AcceleratorOffNeverArmsTheSentinel) {
    LoaderRig rig;
    // The setting has to be changed before the loader starts, since the pass reads it. With the
    // accelerator off there is no risky load to guard, so neither marker file is left behind.
    rig.app().settings.with([](server::ServerSettings& s) { s.coreml_enabled = false; });
    const std::string out = one_species_pass(rig);
    EXPECT_NE(out.find("bioclip accel guard: use_coreml=false disable_gpu_accel=false "
                       "arm_sentinel=false"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data_file(rig, "bioclip-accel.attempt")));
    EXPECT_FALSE(std::filesystem::exists(data_file(rig, "bioclip-accel-disabled.lock")));
}
