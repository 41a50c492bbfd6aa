// A reset re-run's file writes survive a crash: the reset gives its photo a file sync row with
// the decisions it forgets, so a kill between that commit and the writes leaves the photo to the
// backlog, which takes the old species out of the sidecar; a run that writes takes its own row
// back and leaves an older one to the backlog.
#include "core/inference/detector.hpp"
#include "core/platform/spawn.hpp"
#include "core/tests/inference/model_fixtures.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/rerun/rerun.hpp"
#include "desktop/tests/detections/sync_rig.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <csignal>
#include <optional>

namespace reset_crash_test {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::string kPhoto = "r1.tif";

/// The rig with the models loaded and one folder photo whose fox is in its sidecar, with a
/// thumbnail the detector finds boxes in.
struct Reset {
    sync_rig::Rig rig;

    Reset(const fs::path& dir, bool fresh, const std::string& taxonomy)
        : rig(dir, fresh, true, taxonomy) {}

    void models() {
        auto loaded =
            inference::load_rtdetr_from_file(model_fixtures::model_once("detector"), false);
        ASSERT_TRUE(loaded) << loaded.error().message;
        rig.state().app()->detector.set(*loaded);
        fs::create_directories(rig.dir() / "engine");
        species_engine_fixture::install_engine(*rig.state().app(), rig.dir() / "engine",
                                               {0.9f, 0.8f, 0.7f});
    }
    void fox() {
        const fs::path thumbnail = rig.dir() / "r1.jpg";
        testing_support::write_file(thumbnail, ingest_fixture::jpeg_of(96, 64));
        rig.add_fox(kPhoto, std::string("II*\0\x08\0\0\0", 8),
                    {{"thumbnail_path", thumbnail.string()}});
        EXPECT_TRUE(server::resync_photo_files(rig.state(), kPhoto));
    }
    /// Starts the reset run of the photo; the answer's "ok".
    json start() {
        const server::Response answer =
            rig.call("POST", "/rerun", json{{"reset", true}, {"lr_ids", {kPhoto}}});
        return json::parse(answer.body, nullptr, false)["ok"];
    }
    std::int64_t foxes() {
        return rig.sql("SELECT COUNT(*) FROM detections WHERE validated_species = 'Vulpes vulpes'")
            .get_int64(0, 0)
            .value_or(-1);
    }
};

TEST(ResetCrash, TheBacklogTakesTheOldSpeciesOutAfterAKillBetweenTheResetAndItsWrites) {
    testing_support::TempDir dir;
    (void)model_fixtures::model_once("detector"); // made here, loaded in the child
    const auto ended = platform::fork_and_wait(
        [&]() -> int {
            Reset reset(dir.path(), true, "taxonomy");
            reset.models();
            reset.fox();
            if (reset.rig.sidecar(kPhoto) != "fox") return 3;
            server::before_kw_routing_for_tests = [](const keywords::KwAction&) {
                ::raise(SIGKILL);
            };
            if (reset.start() != true) return 5;
            (void)testing_support::wait_until([] { return false; }, std::chrono::seconds(60));
            return 4; // the writes never started
        },
        "reset run");
    ASSERT_TRUE(ended) << ended.error().message;
    ASSERT_EQ(ended->signal, SIGKILL) << "the child ended with " << ended->code();

    Reset after(dir.path(), false, "taxonomy-after");
    EXPECT_EQ(after.foxes(), 0) << "the reset's commit holds";
    EXPECT_EQ(after.rig.sidecar(kPhoto), "fox") << "nothing was written before the kill";
    EXPECT_EQ(after.rig.pending(kPhoto), true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(server::run_file_sync_backlog(after.rig.state()), 1u);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(after.rig.sidecar(kPhoto), "neither");
    EXPECT_EQ(after.rig.pending(kPhoto), false);
}

TEST(ResetCrash, TheRunHoldsItsPhotoFromTheBacklogAndTakesOnlyItsOwnRowBack) {
    struct Case {
        const char* name;
        bool pending_before; // an earlier write of the photo failed
        bool pending_after;
    };
    const Case cases[] = {
        {"no row before the run", false, false},
        {"a row of an earlier failure", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempDir dir;
        Reset reset(dir.path(), true, "taxonomy");
        reset.models();
        reset.fox();
        if (c.pending_before) server::mark_file_sync_pending(reset.rig.state(), kPhoto);
        const std::uint64_t ends_before = server::rerun_ends_for_tests();
        std::optional<bool> pending_meanwhile;
        std::uint64_t replayed_meanwhile = 99;
        server::before_kw_routing_for_tests = [&](const keywords::KwAction&) {
            pending_meanwhile = server::file_sync_is_pending(reset.rig.state(), kPhoto);
            replayed_meanwhile = server::run_file_sync_backlog(reset.rig.state());
        };
        testing::internal::CaptureStderr();
        EXPECT_EQ(reset.start(), true);
        EXPECT_TRUE(testing_support::wait_until(
            [&] { return server::rerun_ends_for_tests() > ends_before; },
            std::chrono::seconds(60)));
        testing::internal::GetCapturedStderr();
        server::before_kw_routing_for_tests = nullptr;

        EXPECT_EQ(pending_meanwhile, true) << "the reset wrote the photo's row";
        EXPECT_EQ(replayed_meanwhile, 0u) << "the backlog leaves the photo to its run";
        EXPECT_EQ(reset.foxes(), 0);
        EXPECT_EQ(reset.rig.sidecar(kPhoto), "neither");
        EXPECT_EQ(reset.rig.pending(kPhoto), c.pending_after);
    }
}

} // namespace reset_crash_test
