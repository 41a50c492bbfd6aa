// The detached identify task: its stages and limits, when it classifies, and what an unreadable
// thumbnail costs.
#include "desktop/ingest/identify_task.hpp"

#include "core/lrcat/safe_lr_id.hpp"
#include "core/tests/support/test_support.hpp"
#include "core/tests/support/wait.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/ingest/species_engine_fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>

namespace identify_task_test {

using ingest_fixture::box;
using ingest_fixture::Store;
using ingest_fixture::work_for;

// Stages with no task have no entry, so comparing the whole map also proves that no task is in any
// other stage.
std::map<std::string, std::size_t> stage_counts(const Store& store) {
    std::map<std::string, std::size_t> counts;
    for (const auto& [task, entry] : store.app().ingest_tracker.get())
        ++counts[std::string(entry.stage)];
    return counts;
}

// Draining removes the events from the store, so they are gathered in `seen` and the total is
// counted anew each time. Polls that drain three events and then one return 3 and then 4. Pass the
// same `seen` throughout a test.
std::size_t species_events(Store& store, std::vector<std::pair<std::string, std::string>>& seen) {
    for (auto& event : store.drain_events())
        seen.push_back(std::move(event));
    std::size_t n = 0;
    for (const auto& [name, payload] : seen)
        if (name == "wrenlo://species-identified") ++n;
    return n;
}

// Holding the gate makes the limits visible: three tasks take the species permits and stop at the
// gate, and the fourth has to queue for a permit.
TEST(IdentifyTask, AFourthPhotoWaitsWhileThreeClassify) {
    testing_support::TempDir dir;
    Store store;
    species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});
    std::vector<std::pair<std::string, std::string>> seen;
    {
        // Classification shares the analysis lock; holding it keeps the photos in their stage.
        std::unique_lock analysis(store.app().removal_gate);
        for (int i = 0; i < 4; ++i) {
            auto work = work_for("photo-" + std::to_string(i), 320, 240,
                                 {box(0.1f, 0.1f, 0.6f, 0.7f)});
            // The permit travels inside the work, so it is the task that gives it back when it
            // ends.
            work.ingest_permit = store.app().ingest_permits.acquire();
            server::spawn_identify_task(store.state(), std::move(work));
        }
        using Counts = std::map<std::string, std::size_t>;
        // Tasks pass through earlier stages first, so this waits until the whole map settles at
        // three and one.
        ASSERT_TRUE(testing_support::wait_until([&] {
            return stage_counts(store) == Counts{{"bioclip", 3}, {"bioclip_wait", 1}};
        })) << "stages seen: " << stage_counts(store).size();
        // Of 16 permits four are in use: the waiting photo keeps its ingest permit as well.
        EXPECT_EQ(store.app().ingest_permits.available(), 12u);
        EXPECT_EQ(store.app().persist_permits.available(), 4u)
            << "a photo waiting for classification holds no persist permit";
        // All four rows exist although nothing is classified yet: storing comes before the species
        // stage and does not wait for it.
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM images"), 4);
        EXPECT_EQ(species_events(store, seen), 0u);
    }
    // The gate is free again here. Both conditions are needed, as the checks below expect every
    // task to have ended and every event to have arrived.
    ASSERT_TRUE(testing_support::wait_until([&] {
        return store.app().ingest_tracker.get().empty() && species_events(store, seen) == 4;
    }));
    EXPECT_EQ(store.app().ingest_permits.available(), 16u);
    EXPECT_EQ(store.app().species_permits.available(), 3u);
    // The pattern asks for a list that holds at least one object, so an empty list does not count.
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections WHERE candidates LIKE '[{%'"), 4);
}

TEST(IdentifyTask, CountsAsEndedOnlyOnceItsRowsAreWholeAndItHoldsNoState) {
    testing_support::TempDir dir;
    // An optional, so the test can destroy the store partway through and look at what is left.
    std::optional<Store> store(std::in_place);
    species_engine_fixture::install_engine(*store, dir.path(), {0.9f, 0.8f, 0.7f});
    // A weak pointer watches the state without keeping it alive, which a shared one would do.
    const std::weak_ptr<server::AppState> app = store->state().weak_app();
    {
        // Classification shares the analysis lock; holding it keeps the task in its species stage.
        std::unique_lock analysis(store->app().removal_gate);
        auto work = work_for("held", 320, 240, {box(0.1f, 0.1f, 0.6f, 0.7f)});
        work.ingest_permit = store->app().ingest_permits.acquire();
        server::spawn_identify_task(store->state(), std::move(work));
        using Counts = std::map<std::string, std::size_t>;
        ASSERT_TRUE(testing_support::wait_until(
            [&] { return stage_counts(*store) == Counts{{"bioclip", 1}}; }));
        // A wait of zero only asks whether the tasks have ended; it must say no while the gate is
        // held.
        EXPECT_FALSE(server::wait_identify_tasks_ended(std::chrono::milliseconds(0)))
            << "a task in its species stage is still running";
    }
    ASSERT_TRUE(server::wait_identify_tasks_ended(testing_support::kGenerousWait));
    // Read once and without polling: when the wait reports the end, the rows must already be
    // complete.
    EXPECT_EQ(store->count("SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done'"), 1);
    EXPECT_EQ(store->count("SELECT COUNT(*) FROM detections WHERE candidates LIKE '[{%'"), 1);
    EXPECT_EQ(store->app().ingest_permits.available(), 16u);
    // No task keeps the state alive: it goes with its owner, on the owner's thread.
    store.reset();
    // If a task still held the state after being counted as ended, the pointer would not have
    // expired.
    EXPECT_TRUE(app.expired());
}

TEST(IdentifyTask, EndsAfterStoringWhenThereIsNothingToClassify) {
    struct Case {
        const char* name;
        bool detections;
        bool engine;
        bool identification_on;
    };
    // Each case takes away just one of the three things classification needs, so each is shown to
    // be enough on its own to stop it.
    static const Case cases[] = {
        {"no detection", false, true, true},
        {"no engine loaded", true, false, true},
        {"identification switched off", true, true, false},
    };
    for (const Case& c : cases) {
        testing_support::TempDir dir;
        Store store;
        if (c.engine) species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});
        store.app().settings.with([&](auto& s) { s.bioclip_enabled = c.identification_on; });
        std::vector<inference::Detection> boxes;
        if (c.detections) boxes.push_back(box(0.1f, 0.1f, 0.6f, 0.7f));
        // Called directly instead of spawned, so the checks below need no waiting.
        server::run_identify_task(store.state(), work_for("photo", 320, 240, boxes));
        std::vector<std::pair<std::string, std::string>> seen;
        EXPECT_EQ(species_events(store, seen), 0u) << c.name;
        EXPECT_TRUE(store.app().ingest_tracker.get().empty()) << c.name;
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM images"), 1) << c.name;
        // A box that is stored but not classified gets an empty list and not NULL; without
        // detections there is no row to hold one.
        EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections WHERE candidates = '[]'"),
                  c.detections ? 1 : 0)
            << c.name;
    }
}

TEST(IdentifyTask, AnUnreadableThumbnailCountsAnAttemptAndStillAnnounces) {
    testing_support::TempDir dir;
    Store store;
    species_engine_fixture::install_engine(store, dir.path(), {0.9f, 0.8f, 0.7f});
    const std::string id = "photo-gone";
    // A folder where the thumbnail file belongs: it can be neither written nor read.
    std::filesystem::create_directories(
        server::thumb_path_for(store.app().thumbs_dir, lrcat::safe_lr_id(id), false));
    // Captures only what the task itself prints, for the two messages checked below.
    testing::internal::CaptureStderr();
    server::run_identify_task(store.state(), work_for(id, 320, 240, {box(0.1f, 0.1f, 0.6f, 0.7f)}));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[wrenlo] thumbnail write error: "), std::string::npos) << err;
    // The failed write does not end the task: it goes on to the species stage, where reading the
    // thumbnail back fails and the photo is named.
    EXPECT_NE(err.find("[wrenlo] bioclip resume read photo-gone ("), std::string::npos) << err;
    // The failed read costs one attempt, and the candidates stay an empty list.
    EXPECT_EQ(store.count("SELECT bioclip_attempts FROM detections"), 1);
    EXPECT_EQ(store.count("SELECT COUNT(*) FROM detections WHERE candidates = '[]'"), 1);
    std::vector<std::pair<std::string, std::string>> seen;
    // The event still goes out, exactly once, although no species was found.
    EXPECT_EQ(species_events(store, seen), 1u);
}

} // namespace identify_task_test
