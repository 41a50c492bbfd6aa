// The power reconciler: when it holds the machine awake, over a fake inhibitor.
#include "desktop/server/power_reconciler.hpp"

#include "core/tests/support/wait.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/tests/server/state_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace server;
using namespace std::chrono_literals;

struct FakeInhibitor : platform::PowerInhibitor {
    // Atomic because the reconciler calls in from another thread while the test polls.
    std::atomic<bool> held{false};
    std::atomic<int> calls{0};
    void set_prevent_idle_sleep(bool prevent) override {
        // Stored before the count goes up, so a test that has seen a call counted also sees the
        // value that call set.
        held = prevent;
        ++calls;
    }
};

TEST(PowerReconciler, RuleTable) {
    struct Case {
        bool setting;
        BatchStatus status;
        bool awake;
    };
    // A paused batch still keeps the machine awake, as a running one does; idle, done and
    // cancelled do not. With the setting off, neither running nor paused is enough.
    const Case cases[] = {
        {true, BatchStatus::running, true},    {true, BatchStatus::paused, true},
        {true, BatchStatus::idle, false},      {true, BatchStatus::done, false},
        {true, BatchStatus::cancelled, false}, {false, BatchStatus::running, false},
        {false, BatchStatus::paused, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(must_stay_awake(c.setting, c.status), c.awake)
            << c.setting << " " << static_cast<int>(c.status);
    }
}

class PowerReconcilerRun : public ::testing::Test {
protected:
    server_tests::MigratedDb db;
    // Shared with the reconciler, so its state can still be read after the reconciler is gone.
    std::shared_ptr<FakeInhibitor> fake = std::make_shared<FakeInhibitor>();

    static void set_status(const ServerState& state, BatchStatus status) {
        // The batch is shared with the reconciler's thread, so its status is changed only under
        // its mutex.
        std::lock_guard lock(state.app()->work.batch_mutex);
        state.app()->work.batch.status = status;
    }

    /// Waits (boundedly) for the inhibitor to reach `held`.
    bool reaches(bool held) {
        return testing_support::wait_until([&] { return fake->held == held; });
    }
    /// Waits (boundedly) for the reconciler to have called the inhibitor `count` times.
    bool called(int count) {
        return testing_support::wait_until([&] { return fake->calls >= count; });
    }
};

TEST_F(PowerReconcilerRun, SettingOnFollowsTheBatch) {
    db.set("keep_awake_during_analysis", "1");
    auto created = db.create();
    const ServerState& state = created.state;
    {
        PowerReconciler reconciler(state, fake, 10ms);
        set_status(state, BatchStatus::running);
        EXPECT_TRUE(reaches(true));
        set_status(state, BatchStatus::paused);
        // `held` is already true here, so waiting for it would prove nothing. Three further calls
        // are awaited instead: the first may still rest on the running status, the later ones must
        // have seen the pause. This relies on the reconciler calling the inhibitor at every check,
        // changed or not.
        ASSERT_TRUE(called(fake->calls + 3)) << "the reconciler stopped checking";
        EXPECT_TRUE(fake->held);
        set_status(state, BatchStatus::done);
        EXPECT_TRUE(reaches(false));
        // Takes hold again after a release, and leaves the inhibitor held so that the release at
        // the end of the scope can be seen.
        set_status(state, BatchStatus::running);
        EXPECT_TRUE(reaches(true));
    }
    // Dropping the reconciler releases the inhibitor.
    EXPECT_FALSE(fake->held);
}

TEST_F(PowerReconcilerRun, DefaultSettingNeverHoldsTheMachine) {
    // Only `1` turns the setting on; the word `true` counts as off, just like `0`.
    for (const char* value : {"0", "true"}) {
        server_tests::MigratedDb fresh;
        fresh.set("keep_awake_during_analysis", value);
        auto created = fresh.create();
        // The batch is running before the reconciler starts, so the setting alone keeps the
        // machine free to sleep.
        set_status(created.state, BatchStatus::running);
        PowerReconciler reconciler(created.state, fake, 5ms);
        // `held` also starts out false, so five calls must be seen before the check below means
        // anything.
        ASSERT_TRUE(called(5)) << value << ": the reconciler stopped checking";
        EXPECT_FALSE(fake->held) << value;
        // Both values share one fake; without the reset the second turn would find its five calls
        // already counted.
        fake->calls = 0;
    }
}

} // namespace
