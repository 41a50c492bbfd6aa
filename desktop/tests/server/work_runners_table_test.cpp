// The program's table of job runners: every job this build runs has its starter, every kind a
// resume row can hold has its restorer, and the hooks the batch code asks for are set.
#include "desktop/server/work_runners_table.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

using namespace server;

TEST(WorkRunnersTable, EveryJobThisBuildRunsHasAStarterAndTheAppleOnesHaveNone) {
    struct Case {
        const char* job;
        std::size_t index;
        bool started;
    };
    const Case cases[] = {
        {"LightroomScope", work_index<LightroomScope>(), true},
        {"Folder", work_index<Folder>(), true},
        {"Metadata", work_index<Metadata>(), true},
        {"ApplePhotos", work_index<ApplePhotos>(), false},
        {"GooglePick", work_index<GooglePick>(), true},
        {"LrCloud", work_index<LrCloud>(), true},
        {"Independent", work_index<Independent>(), true},
        {"Rerun", work_index<Rerun>(), true},
        {"ReacquireFiles", work_index<ReacquireFiles>(), true},
        {"AppleReacquire", work_index<AppleReacquire>(), false},
        {"ReacquireLightroom", work_index<ReacquireLightroom>(), true},
    };
    const WorkRunners runners = program_work_runners();
    ASSERT_EQ(runners.starters.size(), std::size(cases)) << "a job kind without a row here";
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<bool>(runners.starters.at(c.index)), c.started) << c.job;
}

TEST(WorkRunnersTable, EveryKindAResumeRowCanHoldHasARestorer) {
    const WorkRunners runners = program_work_runners();
    for (const std::string kind : {"rerun", "lrcat", "lrcloud"}) {
        const auto found = runners.restorers.find(kind);
        ASSERT_NE(found, runners.restorers.end()) << kind;
        EXPECT_TRUE(static_cast<bool>(found->second)) << kind;
    }
    // Apple batches are forgotten by the restore itself; no other kind is restored.
    EXPECT_EQ(runners.restorers.size(), 3u);
}

TEST(WorkRunnersTable, TheHooksTheBatchAsksForAreSet) {
    const WorkRunners runners = program_work_runners();
    EXPECT_TRUE(static_cast<bool>(runners.front_may_start));
    EXPECT_TRUE(static_cast<bool>(runners.analyzed_count));
    EXPECT_TRUE(static_cast<bool>(runners.rearm_after_failures));
    EXPECT_TRUE(static_cast<bool>(runners.models_ready));
}

} // namespace
