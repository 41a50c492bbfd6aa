// The species engine rebuilt on the CPU when encoder calls keep hanging: with and without
// recorded load paths, the latch for later launches, the notice once per process, and an
// optional model that fails to load.
#include "core/applog/applog.hpp"
#include "core/bioclip/engine.hpp"
#include "desktop/ingest/classify_bounded.hpp"
#include "desktop/ingest/hang_breaker.hpp"
#include "desktop/shell/app_menu.hpp"
#include "desktop/shell/native_notice.hpp"
#include "desktop/tests/models/model_loader_fixture.hpp"

#include "desktop/tests/support/hanging_encoder.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace cpu_reload_test {

using namespace std::chrono_literals;
using model_loader_fixture::LoaderRig;
using testing_support::wait_until;

// Makes encoder calls hang until the breaker opens, then checks how server::recover_bioclip_on_cpu
// rebuilds the engine. HangingEncoder supplies the call that never answers in time, LoaderRig the
// app state and folders, and NoticeDialogs records the messages a user would see. A test first
// decides whether load paths are recorded, then hangs three calls or calls the recovery directly,
// and last reads the encoder, the flags, the log and the dialogs. The breaker flags are globals of
// the process, so the fixture resets them around each test.
struct CpuReload : ::testing::Test {
    LoaderRig rig;
    testing_support::HangingEncoder hanging;
    std::shared_ptr<model_loader_fixture::NoticeDialogs> dialogs =
        std::make_shared<model_loader_fixture::NoticeDialogs>();

    // All four globals are reset because an earlier test in the same process may have left them
    // set. With CLASSIFY_NOTICE_SHOWN still true, for instance, the test that expects a notice
    // would wait in vain. The language is fixed to "fr" because the notice title is compared word
    // for word.
    CpuReload() {
        server::CLASSIFY_BREAKER_OPEN = false;
        server::CLASSIFY_TIMEOUTS = 0;
        server::CLASSIFY_RECOVERING = false;
        server::CLASSIFY_NOTICE_SHOWN = false;
        shell::set_native_error_dialogs(dialogs);
        app_menu::remember_lang("fr");
    }
    // Takes the recording dialogs out again and closes the breaker, so that later tests outside
    // this fixture do not start with it open.
    ~CpuReload() override {
        shell::set_native_error_dialogs(nullptr);
        server::CLASSIFY_BREAKER_OPEN = false;
        server::CLASSIFY_TIMEOUTS = 0;
    }

    /// Model files in the cache and the load paths a loader would have recorded.
    void record_paths() {
        model_loader_fixture::write_encoder(rig.env.models_cache);
        // The row count of the catalog is handed to write_index, so that the index and the catalog
        // describe the same number of entries.
        const std::size_t rows = model_loader_fixture::write_catalog(rig.env.data_dir);
        model_loader_fixture::write_index(rig.env.models_cache, rows);
        rig.app().bioclip_load_paths.set(server::BioclipLoadPaths{
            rig.env.models_cache / "BioCLIP2ImageEncoder_fp16.onnx", rig.env.models_cache,
            rig.env.data_dir / "taxonomy.duckdb", server::model_folders(rig.env), rig.env.data_dir});
    }

    /// Three hung calls in a row (the wait shortened).
    void hang_three_times() {
        // Each call gives up after 20 ms and returns no value. The count reaches three on the last
        // pass, and the recovery has finished when that call returns: the tests look at the
        // encoder right after this loop.
        for (int i = 0; i < 3; ++i) {
            auto out = server::classify_bounded_call(
                hanging.call(), "box", [this] { server::recover_bioclip_on_cpu(rig.state()); }, 20ms);
            EXPECT_FALSE(out.has_value());
        }
    }

    std::string log() const {
        auto path = applog::log_path();
        return path ? testing_support::read_file(*path) : std::string();
    }

    std::size_t notices_shown() const { return dialogs->seen().size(); }
};

} // namespace cpu_reload_test

using namespace cpu_reload_test;

TEST_F(CpuReload, ThirdHangPublishesACpuEngineAndLatchesLaterLaunches) {
    record_paths();
    hang_three_times();

    // A successful reload undoes the hang state as a whole: an encoder is published, the breaker
    // is closed and the timeout count is back at 0, while gpu_accel_degraded stays set to tell
    // that the GPU is no longer used.
    EXPECT_NE(rig.app().encoder.get(), nullptr);
    EXPECT_TRUE(rig.app().gpu_accel_degraded.load());
    EXPECT_FALSE(server::bioclip_hang_breaker_open());
    EXPECT_EQ(server::CLASSIFY_TIMEOUTS.load(), 0u);
    // The lock file is compared in full, so a change to its wording has to be made here too.
    EXPECT_EQ(testing_support::read_file(rig.env.data_dir / "bioclip-accel-disabled.lock"),
              "BioCLIP GPU (DirectML/CoreML) classify calls hung 3x in a row during a session; "
              "encoder pinned to the CPU EP.\n");
    EXPECT_NE(log().find("BIOCLIP CPU fallback: reloaded successfully"), std::string::npos);

    // The notice may arrive after the reload has returned, hence the wait. It is an ASSERT because
    // shown[0] below needs an entry.
    ASSERT_TRUE(wait_until([&] { return notices_shown() == 1; }));
    const auto shown = dialogs->seen();
    EXPECT_EQ(shown[0].kind, "error");
    EXPECT_EQ(shown[0].title, "Performances graphiques limitées");
    EXPECT_EQ(shown[0].body, app_menu::gpu_notice("fr", true).second);

    // A second reload in the same process shows no second notice.
    auto before = rig.app().encoder.get();
    // Called directly, without new hangs: the engine is replaced again, but CLASSIFY_NOTICE_SHOWN
    // is already true and the dialog count stays at 1.
    server::recover_bioclip_on_cpu(rig.state());
    EXPECT_NE(rig.app().encoder.get(), before);
    EXPECT_TRUE(server::CLASSIFY_NOTICE_SHOWN.load());
    EXPECT_EQ(notices_shown(), 1u);
}

TEST_F(CpuReload, WithoutRecordedPathsTheBreakerStaysOpen) {
    hang_three_times();
    EXPECT_NE(log().find("BIOCLIP CPU fallback: no recorded load paths, cannot reload — species "
                         "identification stays off. Restart the app to retry."),
              std::string::npos);
    // With nothing to reload from, the breaker is the lasting result: no encoder is published and
    // the degraded flag stays false, since no CPU engine took over.
    EXPECT_TRUE(server::bioclip_hang_breaker_open());
    EXPECT_EQ(rig.app().encoder.get(), nullptr);
    EXPECT_FALSE(rig.app().gpu_accel_degraded.load());
}

TEST_F(CpuReload, AGateThatFailsToLoadIsLeftOut) {
    record_paths();
    // Plain text under a model's file name makes the load of this one model fail, while the
    // encoder files written by record_paths stay valid.
    testing_support::write_file(rig.env.models_cache / "d4a1f8.onnx", "not a gate");
    testing::internal::CaptureStderr();
    server::recover_bioclip_on_cpu(rig.state());
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[wrenlo] CPU fallback: portillon insecte indisponible: "), std::string::npos);
    // The failure is reported on stderr and the engine is published without the gate, so an
    // optional model cannot block the recovery.
    EXPECT_NE(rig.app().encoder.get(), nullptr);
}
