// The analysis work queue: same-work merging, running-batch check, ids.
#include "desktop/batch/work_queue.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace server;

work::Folder folder(std::string path) {
    return work::Folder{std::move(path), "label", {"a.jpg"}, false};
}

TEST(WorkQueue, EqualFolderWorkGetsSameIdAndFirstIdIsOne) {
    WorkQueue q;
    EXPECT_EQ(q.enqueue_batch("folder", "/p", folder("/p")), 1u);
    EXPECT_EQ(q.enqueue_batch("folder", "/p", folder("/p")), 1u);
    EXPECT_EQ(q.queue.size(), 1u);
    EXPECT_EQ(q.enqueue_batch("folder", "/q", folder("/q")), 2u);
    EXPECT_TRUE(q.is_queued(1));
    EXPECT_FALSE(q.is_queued(0));
    EXPECT_FALSE(q.is_queued(3));
    q.queue.pop_front(); // taken by the dispatcher
    EXPECT_FALSE(q.is_queued(1));
}

TEST(WorkQueue, NeverSameWorkVariantsQueueTwice) {
    WorkQueue q;
    work::GooglePick pick{"src", nlohmann::json::object(), std::nullopt};
    EXPECT_EQ(q.enqueue_batch("google", "src", pick), 1u);
    EXPECT_EQ(q.enqueue_batch("google", "src", pick), 2u);
    work::Independent files{{"/a.jpg"}};
    EXPECT_EQ(q.enqueue_batch("independent", "__independent_files__", files), 3u);
    EXPECT_EQ(q.enqueue_batch("independent", "__independent_files__", files), 4u);
}

TEST(WorkQueue, SameWorkRules) {
    using Ids = std::optional<std::vector<std::string>>;
    struct Case {
        const char* name;
        QueuedWork a;
        QueuedWork b;
        bool same;
    };
    const Case cases[] = {
        {"lr implicit, selections differ",
         work::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:1"}}, true},
         work::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:2"}}, true}, true},
        {"lr explicit, selections differ",
         work::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:1"}}, false},
         work::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:2"}}, false}, false},
        {"lr scope differs", work::LightroomScope{"cat", "new", {}, true},
         work::LightroomScope{"cat", "all", {}, true}, false},
        {"lr catalog differs", work::LightroomScope{"cat", "all", {}, true},
         work::LightroomScope{std::nullopt, "all", {}, true}, false},
        {"folder flag differs", work::Folder{"p", "l", {}, true}, work::Folder{"p", "l", {}, false},
         false},
        {"apple both absent", work::ApplePhotos{"lib", std::nullopt},
         work::ApplePhotos{"lib", std::nullopt}, true},
        {"apple one absent", work::ApplePhotos{"lib", Ids{std::vector<std::string>{}}},
         work::ApplePhotos{"lib", std::nullopt}, false},
        {"rerun label and queue time ignored", work::Rerun{"one", "all", "c", "r", {{"f:1"}}, {}, 3, 10, "a|b", false},
         work::Rerun{"two", "all", "c", "r", {{"f:1"}}, {}, 3, 20, "x|y", false}, true},
        {"rerun concurrency differs",
         work::Rerun{"l", "all", std::nullopt, "", {}, {}, 3, std::nullopt, std::nullopt, false},
         work::Rerun{"l", "all", std::nullopt, "", {}, {}, 4, std::nullopt, std::nullopt, false}, false},
        {"rerun reset differs",
         work::Rerun{"l", "all", std::nullopt, "", {}, {"p"}, {}, std::nullopt, std::nullopt, false},
         work::Rerun{"l", "all", std::nullopt, "", {}, {"p"}, {}, std::nullopt, std::nullopt, true}, false},
        {"reacquire variants differ", work::ReacquireFiles{"s", {"1"}},
         work::ReacquireLightroom{"s", {"1"}},
         false},
        {"reacquire equal", work::AppleReacquire{"s", {"1"}}, work::AppleReacquire{"s", {"1"}},
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meme_travail(c.a, c.b), c.same) << c.name;
}

TEST(WorkQueue, RunningBatchWorkReturnsZeroUnlessFinished) {
    struct Case {
        BatchStatus status;
        const char* kind;
        std::uint64_t expected;
    };
    static const Case cases[] = {{BatchStatus::running, "lrcat", 0},
                                 {BatchStatus::paused, "lr", 0},
                                 {BatchStatus::cancelled, "lr", 1},
                                 {BatchStatus::done, "lr", 1},
                                 {BatchStatus::running, "folder", 1}};
    const work::LightroomScope lr{"cat", "all", {}, true};
    for (const Case& c : cases) {
        WorkQueue q;
        q.batch = BatchState{.status = c.status, .kind = c.kind, .name = "cat"};
        q.running_work = lr;
        EXPECT_EQ(q.enqueue_batch("lr", "cat", lr), c.expected) << c.kind;
    }
}

TEST(WorkQueue, WaitingEntryWinsOverRunningBatch) {
    WorkQueue q;
    const work::LightroomScope lr{"cat", "all", {}, true};
    EXPECT_EQ(q.enqueue_batch("lr", "cat", lr), 1u);
    q.batch = BatchState{.status = BatchStatus::running, .kind = "lr", .name = "cat"};
    q.running_work = lr;
    EXPECT_EQ(q.enqueue_batch("lr", "cat", lr), 1u);
}

TEST(WorkQueue, ConcurrentEqualRequestsQueueOnce) {
    WorkQueue q;
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> ids(8);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        threads.emplace_back([&, i] { ids[i] = q.enqueue_batch("folder", "/p", folder("/p")); });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(q.queue.size(), 1u);
    for (auto id : ids)
        EXPECT_EQ(id, 1u);
}

} // namespace
