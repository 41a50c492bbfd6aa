// The analysis work queue: same-work merging, running-batch check, ids, kinds kept as their own
// texts.
#include "desktop/batch/work_queue.hpp"

#include "desktop/batch/work_runners.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace server;

// Label, file list and flag are fixed, so two results are the same work exactly when their paths
// are equal.
server::Folder folder(std::string path) {
    return server::Folder{std::move(path), "label", {"a.jpg"}, false};
}

TEST(WorkQueue, EqualFolderWorkGetsSameIdAndFirstIdIsOne) {
    WorkQueue q;
    EXPECT_EQ(q.enqueue_batch("folder", "/p", folder("/p")), 1u);
    // The equal entry is still waiting, so its id comes back and nothing is added; the different
    // path below gets the next id, 2.
    EXPECT_EQ(q.enqueue_batch("folder", "/p", folder("/p")), 1u);
    EXPECT_EQ(q.queue.size(), 1u);
    EXPECT_EQ(q.enqueue_batch("folder", "/q", folder("/q")), 2u);
    EXPECT_TRUE(q.is_queued(1));
    // Zero is no entry's id, since numbering starts at one, and 3 has not been handed out yet.
    EXPECT_FALSE(q.is_queued(0));
    EXPECT_FALSE(q.is_queued(3));
    // Being queued means waiting in the queue: an id that was handed out stops counting once its
    // entry is taken.
    q.queue.pop_front(); // taken by the dispatcher
    EXPECT_FALSE(q.is_queued(1));
}

TEST(WorkQueue, NeverSameWorkVariantsQueueTwice) {
    WorkQueue q;
    server::GooglePick pick{"src", nlohmann::json::object(), std::nullopt};
    // Even the very same object queued twice gets two ids, because these variants don't count as
    // equal to themselves. Numbering runs on across kinds, so the files below get 3 and 4.
    EXPECT_EQ(q.enqueue_batch("google", "src", pick), 1u);
    EXPECT_EQ(q.enqueue_batch("google", "src", pick), 2u);
    server::Independent files{{"/a.jpg"}};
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
    // Each pair differs in what its row is about. The selection of a Lightroom scope counts only
    // when its last flag is false; an absent Apple list is not the same as an empty one; and
    // reruns stay equal although their labels, their times (10 and 20) and their "a|b" texts
    // differ.
    const Case cases[] = {
        {"lr implicit, selections differ",
         server::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:1"}}, true},
         server::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:2"}}, true}, true},
        {"lr explicit, selections differ",
         server::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:1"}}, false},
         server::LightroomScope{"cat", "all", lrcat::LrSelection{{"f:2"}}, false}, false},
        {"lr scope differs", server::LightroomScope{"cat", "new", {}, true},
         server::LightroomScope{"cat", "all", {}, true}, false},
        {"lr catalog differs", server::LightroomScope{"cat", "all", {}, true},
         server::LightroomScope{std::nullopt, "all", {}, true}, false},
        {"folder flag differs", server::Folder{"p", "l", {}, true},
         server::Folder{"p", "l", {}, false}, false},
        {"apple both absent", server::ApplePhotos{"lib", std::nullopt},
         server::ApplePhotos{"lib", std::nullopt}, true},
        {"apple one absent", server::ApplePhotos{"lib", Ids{std::vector<std::string>{}}},
         server::ApplePhotos{"lib", std::nullopt}, false},
        {"rerun label and queue time ignored",
         server::Rerun{"one", "all", "c", "r", {{"f:1"}}, {}, 3, 10, "a|b", false},
         server::Rerun{"two", "all", "c", "r", {{"f:1"}}, {}, 3, 20, "x|y", false}, true},
        {"rerun concurrency differs",
         server::Rerun{"l", "all", std::nullopt, "", {}, {}, 3, std::nullopt, std::nullopt, false},
         server::Rerun{"l", "all", std::nullopt, "", {}, {}, 4, std::nullopt, std::nullopt, false},
         false},
        {"rerun reset differs",
         server::Rerun{
             "l", "all", std::nullopt, "", {}, {"p"}, {}, std::nullopt, std::nullopt, false},
         server::Rerun{
             "l", "all", std::nullopt, "", {}, {"p"}, {}, std::nullopt, std::nullopt, true},
         false},
        {"reacquire variants differ", server::ReacquireFiles{"s", {"1"}},
         server::ReacquireLightroom{"s", {"1"}}, false},
        {"reacquire equal", server::AppleReacquire{"s", {"1"}}, server::AppleReacquire{"s", {"1"}},
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(meme_travail(c.a, c.b), c.same) << c.name;
}

TEST(WorkQueue, RunningBatchWorkReturnsZeroUnlessFinished) {
    struct Case {
        BatchStatus status;
        const char* kind;
        // Zero means the running batch already covers the request, so nothing was queued; 1 is the
        // first id of the case's fresh queue.
        std::uint64_t expected;
    };
    // Running and paused batches absorb equal work, cancelled and done ones don't. A batch of kind
    // "lrcat" matches a request of kind "lr", but one of kind "folder" doesn't, even though
    // running_work is equal in the last row.
    static const Case cases[] = {{BatchStatus::running, "lrcat", 0},
                                 {BatchStatus::paused, "lr", 0},
                                 {BatchStatus::cancelled, "lr", 1},
                                 {BatchStatus::done, "lr", 1},
                                 {BatchStatus::running, "folder", 1}};
    const server::LightroomScope lr{"cat", "all", {}, true};
    for (const Case& c : cases) {
        WorkQueue q;
        q.batch = BatchState{.status = c.status, .kind = c.kind, .name = "cat"};
        q.running_work = lr;
        EXPECT_EQ(q.enqueue_batch("lr", "cat", lr), c.expected) << c.kind;
    }
}

TEST(WorkQueue, WaitingEntryWinsOverRunningBatch) {
    WorkQueue q;
    const server::LightroomScope lr{"cat", "all", {}, true};
    EXPECT_EQ(q.enqueue_batch("lr", "cat", lr), 1u);
    q.batch = BatchState{.status = BatchStatus::running, .kind = "lr", .name = "cat"};
    q.running_work = lr;
    // Both the waiting entry and the running batch match here. The queue is looked at first, so
    // the caller gets id 1 and not the 0 that the batch alone would give.
    EXPECT_EQ(q.enqueue_batch("lr", "cat", lr), 1u);
}

TEST(WorkQueue, ConcurrentEqualRequestsQueueOnce) {
    WorkQueue q;
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own element without a lock and no growth
    // moves the storage.
    std::vector<std::uint64_t> ids(8);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The index is captured by copy because the loop goes on changing it while the threads
        // run.
        threads.emplace_back([&, i] { ids[i] = q.enqueue_batch("folder", "/p", folder("/p")); });
    }
    // The joins come before the checks, which read the queue and the ids without a lock.
    for (auto& t : threads)
        t.join();
    // Looking for equal work and adding it must be one step: if two threads both found the queue
    // empty, there would be two entries and an id other than 1.
    EXPECT_EQ(q.queue.size(), 1u);
    for (auto id : ids)
        EXPECT_EQ(id, 1u);
}

TEST(WorkQueue, AnEntryAndARestoredJobKeepTheirOwnKindText) {
    // A kind made at run time (a resume row's), written over once handed on.
    std::string kind = "folder";
    WorkQueue q;
    // A fatal check, because front() below needs an entry in the queue.
    ASSERT_EQ(q.enqueue_batch_in_chain(kind, "/p", folder("/p"), std::nullopt), 1u);
    RestoredJob job;
    job.kind = kind;
    // The new text is as long as "folder", so the string can reuse its buffer; an entry or job
    // that merely pointed at the caller's text would now read "zzzzzz".
    kind.assign("zzzzzz");
    EXPECT_EQ(q.queue.front().kind, "folder");
    EXPECT_EQ(job.kind, "folder");
}

} // namespace
