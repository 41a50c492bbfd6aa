// Restoring interrupted batches at start-up: what is queued, paused, dropped or kept.
#include "desktop/server/batch_resume.hpp"

#include "desktop/tests/batch/batch_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace batch_restore_test {

using namespace server;

constexpr std::int64_t kNow = 1'800'000'000;

class Restore : public ::testing::Test {
protected:
    batch_fixture::Server server;

    void row(const std::string& key, const std::string& kind, const nlohmann::json& work,
             const std::string& control, std::int64_t total, std::int64_t updated_at,
             int done = 0, const std::string& model = "-|-") {
        auto guard = server.app().db.writer.lock();
        auto inserted = guard->execute(
            "INSERT INTO batch_resume (key, kind, work, model_key, control, total, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {key, kind, work.dump(), model, control, total, updated_at});
        ASSERT_TRUE(inserted) << inserted.error().message;
        for (int i = 0; i < done; ++i)
            batch_resume::mark_done(guard.conn(), key, "p" + std::to_string(i));
    }
    std::int64_t rows_of(const std::string& key) {
        auto guard = server.app().db.writer.lock();
        auto r = guard->execute("SELECT (SELECT COUNT(*) FROM batch_resume WHERE key = ?) + "
                                "(SELECT COUNT(*) FROM batch_resume_done WHERE key = ?)",
                                {key, key});
        return r ? r->get_int64(0, 0).value_or(-1) : -1;
    }
    std::vector<std::string> queued_labels() {
        std::lock_guard lock(server.app().work.queue_mutex);
        std::vector<std::string> labels;
        for (const QueueEntry& e : server.app().work.queue)
            labels.push_back(std::string(e.kind) + ":" + e.source);
        return labels;
    }
    bool paused_key(const std::string& key) {
        return server.app().paused_resume_keys.with(
            [&](const std::set<std::string>& keys) { return keys.contains(key); });
    }
    static nlohmann::json rerun_work(const std::string& label, nlohmann::json nodes) {
        return {{"label", label}, {"scope", "all"}, {"catalog", nullptr}, {"reason", ""},
                {"selection", {{"nodes", nodes}}}};
    }
};

TEST_F(Restore, AgeLimitIsThirtyDaysToTheSecond) {
    row("fresh", "rerun", rerun_work("Fresh", {"f:1"}), "run", 3,
        kNow - batch_resume::MAX_AGE_SECONDS, 1);
    row("stale", "rerun", rerun_work("Stale", {"f:1"}), "run", 3,
        kNow - batch_resume::MAX_AGE_SECONDS - 1, 1);
    EXPECT_EQ(batch_resume::restore_interrupted_at(server.state(), kNow), 1u);
    EXPECT_EQ(queued_labels(), std::vector<std::string>{"rerun:Fresh"});
    EXPECT_EQ(rows_of("fresh"), 2);
    EXPECT_EQ(rows_of("stale"), 0);
}

TEST_F(Restore, CancelledUnreadableAndAppleRowsGo) {
    row("cancelled", "rerun", rerun_work("C", {"f:1"}), "cancel", 3, kNow, 2);
    row("apple", "apple", {{"name", "Photos"}, {"albums", {"a"}}}, "run", 0, kNow);
    {
        auto guard = server.app().db.writer.lock();
        ASSERT_TRUE(guard->execute("INSERT INTO batch_resume (key, kind, work, model_key, "
                                   "control, total, updated_at) VALUES ('bad', 'rerun', '{no', "
                                   "'-|-', 'run', 1, ?)",
                                   {kNow}));
    }
    EXPECT_EQ(batch_resume::restore_interrupted_at(server.state(), kNow), 0u);
    EXPECT_EQ(rows_of("cancelled"), 0);
    EXPECT_EQ(rows_of("apple"), 0);
    EXPECT_EQ(rows_of("bad"), 0);
    EXPECT_NE(server_tests::log_text().find(
                  "BATCH NOT RESUMED (apple) — not available on this platform"),
              std::string::npos);
}

TEST_F(Restore, RowsOfRunnersNotBuiltStay) {
    row("lrcat", "lrcat", {{"name", "Main"}, {"scope", "new"}, {"since", 5}}, "run", 0, kNow);
    row("cloud", "lrcloud", {{"name", "Cloud"}, {"albums", nullptr}}, "pause", 0, kNow);
    EXPECT_EQ(batch_resume::restore_interrupted_at(server.state(), kNow), 0u);
    EXPECT_EQ(rows_of("lrcat"), 1);
    EXPECT_EQ(rows_of("cloud"), 1);
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("BATCH NOT RESUMED (lrcat) — not available in this build"),
              std::string::npos);
    EXPECT_NE(log.find("BATCH NOT RESUMED (lrcloud) — not available in this build"),
              std::string::npos);
}

TEST_F(Restore, OtherModelsDropTheRerun) {
    row("old", "rerun", rerun_work("Old", {"f:1"}), "run", 4, kNow, 4, "det@1|enc@1");
    EXPECT_EQ(batch_resume::restore_interrupted_at(server.state(), kNow), 0u);
    EXPECT_EQ(rows_of("old"), 0);
    EXPECT_NE(server_tests::log_text().find(
                  "BATCH NOT RESUMED (rerun) — models changed (det@1|enc@1 → -|-), 4/4 done before"),
              std::string::npos);
}

TEST_F(Restore, RunningOnlyWithASelectionAndAtMost500Left) {
    struct Case {
        const char* key;
        nlohmann::json nodes;
        std::string control;
        std::int64_t total;
        int done;
        bool paused;
        const char* suffix;
    };
    const Case cases[] = {
        {"k500", {"f:1"}, "run", 501, 1, false, "Re-analysis, 1/501 done before the quit\n"},
        {"k501", {"f:1"}, "run", 502, 1, true,
         "Re-analysis, 1/502 done before the quit, paused (whole source or large: waits for "
         "« Resume »)"},
        {"none", nlohmann::json::array(), "run", 3, 0, true, "0/3 done before the quit, paused ("},
        {"blank", {"  "}, "run", 4, 0, true, "0/4 done before the quit, paused ("},
        {"held", {"f:1"}, "pause", 5, 0, true, "0/5 done before the quit, paused\n"},
    };
    std::int64_t at = kNow - 100;
    for (const Case& c : cases) {
        auto work = rerun_work("Re-analysis", c.nodes);
        work["scope"] = c.key; // distinct works
        row(c.key, "rerun", work, c.control, c.total, at++, c.done);
    }
    EXPECT_EQ(batch_resume::restore_interrupted_at(server.state(), kNow), 5u);
    const std::string log = server_tests::log_text();
    for (const Case& c : cases) {
        EXPECT_EQ(paused_key(c.key), c.paused) << c.key;
        EXPECT_NE(log.find(c.suffix), std::string::npos) << c.key;
    }
}

TEST_F(Restore, OldestFirstAndOneDispatch) {
    // Different selections: equal works would be one job.
    row("second", "rerun", rerun_work("Second", {"f:2"}), "run", 2, kNow - 5);
    row("first", "rerun", rerun_work("First", {"f:1"}), "run", 2, kNow - 50);
    int dispatched = 0;
    batch_resume::ResumePolling polling;
    polling.attempts = 3;
    polling.ready = [](const ServerState&) { return true; };
    polling.restore = [](const ServerState& s) {
        return batch_resume::restore_interrupted_at(s, kNow);
    };
    polling.dispatch = [&](const ServerState&) { ++dispatched; };
    polling.sleep = [](std::chrono::milliseconds) {};
    batch_resume::restore_interrupted_when_ready(server.state(), polling);
    EXPECT_EQ(queued_labels(), (std::vector<std::string>{"rerun:First", "rerun:Second"}));
    EXPECT_EQ(dispatched, 1);
}

TEST_F(Restore, RestoredJobCarriesTheRequest) {
    auto work = rerun_work("Main", {"f:2", "f:1"});
    work["catalog"] = "Main";
    work["reason"] = "new model";
    work["queued_at"] = 77;
    work["queued_models"] = "-|-";
    work["chain"] = {{"id", "c1"}, {"step", 2}, {"of", 3}};
    row("k", "rerun", work, "run", 2, kNow);
    ASSERT_EQ(batch_resume::restore_interrupted_at(server.state(), kNow), 1u);
    std::lock_guard lock(server.app().work.queue_mutex);
    ASSERT_EQ(server.app().work.queue.size(), 1u);
    const QueueEntry& entry = server.app().work.queue.front();
    const auto& job = std::get<work::Rerun>(entry.work);
    EXPECT_EQ(job.catalog, std::optional<std::string>("Main"));
    EXPECT_EQ(job.reason, "new model");
    EXPECT_EQ(job.selection.nodes, (std::vector<std::string>{"f:2", "f:1"}));
    EXPECT_EQ(job.queued_at, std::optional<std::uint64_t>(77));
    EXPECT_FALSE(job.reset);
    ASSERT_TRUE(entry.chain.has_value());
    EXPECT_EQ(entry.chain->step, 2u);
}

} // namespace batch_restore_test
