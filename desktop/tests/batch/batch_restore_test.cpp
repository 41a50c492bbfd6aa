// Restoring interrupted batches at start-up: what is queued, paused, dropped or kept.
#include "desktop/batch/batch_resume.hpp"

#include "desktop/tests/batch/batch_fixture.hpp"

#include "core/tests/support/test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace batch_restore_test {

using namespace server;

// A fixed clock handed to restore_interrupted_at. Rows are dated relative to it, so ages are exact
// to the second whatever the day of the run.
constexpr std::int64_t kNow = 1'800'000'000;

// Writes rows into the resume store, runs the restore, then looks at its three results: the
// entries in the work queue, the set of paused keys, and the rows that are left.
class Restore : public ::testing::Test {
protected:
    batch_fixture::Server server;

    // Inserts straight into the table instead of going through begin, which lets a test choose any
    // control, age or model key. done adds that many finished photos, named p0, p1 and so on.
    void row(const std::string& key, const std::string& kind, const nlohmann::json& work,
             const std::string& control, std::int64_t total, std::int64_t updated_at, int done = 0,
             const std::string& model = "-|-") {
        // One guard covers the insert and the marks, and is released on return, before a test
        // calls the restore.
        auto guard = server.app().db.writer.lock();
        auto inserted = guard->execute(
            "INSERT INTO batch_resume (key, kind, work, model_key, control, total, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {key, kind, work.dump(), model, control, total, updated_at});
        ASSERT_TRUE(inserted) << inserted.error().message;
        for (int i = 0; i < done; ++i)
            server::mark_done(guard.conn(), key, "p" + std::to_string(i));
    }
    // Adds the batch row and its marks: a row with one mark gives 2, and 0 proves that both tables
    // were emptied for the key. A failed query gives -1, so it cannot pass for a dropped row.
    std::int64_t rows_of(const std::string& key) {
        auto guard = server.app().db.writer.lock();
        auto r = guard->execute("SELECT (SELECT COUNT(*) FROM batch_resume WHERE key = ?) + "
                                "(SELECT COUNT(*) FROM batch_resume_done WHERE key = ?)",
                                {key, key});
        return r ? r->get_int64(0, 0).value_or(-1) : -1;
    }
    std::vector<std::string> queued_labels() {
        // The queue is copied into labels under its mutex, so the comparison afterwards needs no
        // lock.
        std::lock_guard lock(server.app().work.queue_mutex);
        std::vector<std::string> labels;
        // Labels read "kind:source", for example "rerun:Fresh", in queue order.
        for (const QueueEntry& e : server.app().work.queue)
            labels.push_back(std::string(e.kind) + ":" + e.source);
        return labels;
    }
    // A paused job is still in the queue; what holds it back is its key being in this set.
    bool paused_key(const std::string& key) {
        return server.app().paused_resume_keys.with(
            [&](const std::set<std::string>& keys) { return keys.contains(key); });
    }
    // nodes is taken as JSON so that a test can pass an empty array. A braced {"f:1"} becomes a
    // one-element array, not a string.
    static nlohmann::json rerun_work(const std::string& label, nlohmann::json nodes) {
        return {{"label", label},
                {"scope", "all"},
                {"catalog", nullptr},
                {"reason", ""},
                {"selection", {{"nodes", nodes}}}};
    }
};

TEST_F(Restore, AgeLimitIsThirtyDaysToTheSecond) {
    constexpr std::int64_t thirty_days = 30 * 24 * 3600;
    // An age of exactly 2,592,000 seconds is still accepted, and one second more on the next row
    // is not. Both rows have one mark, so each counts 2 before the restore.
    row("fresh", "rerun", rerun_work("Fresh", {"f:1"}), "run", 3, kNow - thirty_days, 1);
    row("stale", "rerun", rerun_work("Stale", {"f:1"}), "run", 3, kNow - thirty_days - 1, 1);
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 1u);
    EXPECT_EQ(queued_labels(), std::vector<std::string>{"rerun:Fresh"});
    // Still 2: restoring queues the job but keeps its row and mark, so another interruption can be
    // recovered too.
    EXPECT_EQ(rows_of("fresh"), 2);
    EXPECT_EQ(rows_of("stale"), 0);
}

TEST_F(Restore, CancelledUnreadableAndAppleRowsGo) {
    // The two marks matter: a count of 0 below shows they are deleted along with the row.
    row("cancelled", "rerun", rerun_work("C", {"f:1"}), "cancel", 3, kNow, 2);
    // Recent and set to run, so nothing but its kind can be the reason for dropping it.
    row("apple", "apple", {{"name", "Photos"}, {"albums", {"a"}}}, "run", 0, kNow);
    {
        // Written by hand because row() always stores well-formed JSON, and '{no' must fail to
        // parse. One unreadable row must not stop the others from being handled.
        auto guard = server.app().db.writer.lock();
        ASSERT_TRUE(guard->execute("INSERT INTO batch_resume (key, kind, work, model_key, "
                                   "control, total, updated_at) VALUES ('bad', 'rerun', '{no', "
                                   "'-|-', 'run', 1, ?)",
                                   {kNow}));
    }
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 0u);
    EXPECT_EQ(rows_of("cancelled"), 0);
    EXPECT_EQ(rows_of("apple"), 0);
    EXPECT_EQ(rows_of("bad"), 0);
    EXPECT_NE(
        server_tests::log_text().find("BATCH NOT RESUMED (apple) — not available on this platform"),
        std::string::npos);
}

TEST_F(Restore, CloudScansOfAlbumsComeBackRunningAndWholeAccountsPaused) {
    struct Case {
        const char* key;
        nlohmann::json albums;
        bool paused;
    };
    // A null album list stands for the whole account, and an empty list is treated alike: both
    // wait paused. Naming albums is what lets a scan run by itself.
    const Case cases[] = {{"two", {"a", "b"}, false}, {"whole", nullptr, true}, {"none", nlohmann::json::array(), true}};
    for (const auto& c : cases)
        row(c.key, "lrcloud", {{"name", std::string("Cloud ") + c.key}, {"albums", c.albums}}, "run", 0, kNow);
    // Paused jobs are queued and counted too, hence 3 and not 1.
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 3u);
    auto labels = queued_labels();
    // The three rows share the same updated_at, so their order in the queue is not part of the
    // check.
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"lrcloud:Cloud none", "lrcloud:Cloud two",
                                                         "lrcloud:Cloud whole"}));
    const auto paused = server.app().paused_resume_keys.get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(paused.contains(c.key), c.paused);
        // These rows have no marks, so 1 means the batch row itself is still stored.
        EXPECT_EQ(rows_of(c.key), 1);
    }
    const std::string log = server_tests::log_text();
    EXPECT_NE(log.find("BATCH RESTORED (lrcloud) — Cloud two, interrupted scan"), std::string::npos);
    EXPECT_NE(log.find("BATCH RESTORED (lrcloud) — Cloud whole, interrupted scan, paused (whole"),
              std::string::npos);
}

/// A catalog file with its previews database, as the direct analysis needs them.
class RestoreLrcat : public Restore {
protected:
    testing_support::TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    std::filesystem::path catalog = dir / "Main.lrcat";

    void SetUp() override {
        // The direct analysis is on only when asked for.
        server.app().settings.with([](ServerSettings& s) { s.lr_direct_analysis = true; });
        // The previews folder sits next to the catalog and takes its name without the extension:
        // "Main.lrcat" goes with "Main Previews.lrdata".
        std::filesystem::create_directories(dir / "Main Previews.lrdata");
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before the next step. The contents are filler, so these tests depend on the
        // files being there, not on real databases.
        std::ofstream(catalog) << "catalog";
        std::ofstream(dir / "Main Previews.lrdata" / "previews.db") << "previews";
        // The stored work holds just the catalog's name; this row is what leads from that name to
        // the file.
        sql("INSERT INTO catalogs (name, kind, path) VALUES ('Main', 'lightroom', ?)",
            {catalog.string()});
    }
    void sql(const std::string& text, std::vector<db::Param> params = {}) {
        auto guard = server.app().db.writer.lock();
        auto done = guard->execute(text, params);
        ASSERT_TRUE(done) << done.error().message;
    }
    /// Photos of Main analysed at `at`, numbered from `first`.
    void analysed(int first, int count, std::int64_t at) {
        // Ids are "m" plus the number, so calls within one test use separate ranges: 0 to 1, 10 to
        // 12, then 2.
        for (int i = first; i < first + count; ++i)
            sql("INSERT INTO images (lr_id, catalog, analyzed_at) VALUES (?, 'Main', "
                "to_timestamp(?)::TIMESTAMP)",
                {"m" + std::to_string(i), at});
    }
    // Returns the stored work, or JSON null when the key has no row or the query fails. In that
    // case control is left as the caller had it.
    nlohmann::json stored(const std::string& key, std::string* control = nullptr) {
        auto guard = server.app().db.writer.lock();
        auto r = guard->execute("SELECT work, control FROM batch_resume WHERE key = ?", {key});
        if (!r || r->row_count() == 0) return nullptr;
        if (control) *control = r->get_text(0, 1).value_or("");
        return nlohmann::json::parse(r->get_text(0, 0).value_or("null"));
    }
    // Stands in for a new launch, whose queue starts empty while the stored rows remain. Without
    // it, entries from the previous restore would still be there.
    void clear_queue() {
        std::lock_guard lock(server.app().work.queue_mutex);
        server.app().work.queue.clear();
    }
    // since is the start of the scan: photos analysed at 600 or 700 count as its progress, those
    // at 100 do not.
    static nlohmann::json scan_work(nlohmann::json nodes) {
        return {
            {"name", "Main"}, {"scope", "all"}, {"selection", {{"nodes", nodes}}}, {"since", 500}};
    }
};

TEST_F(RestoreLrcat, RestoredWhileItProgressesThenCancelled) {
    analysed(0, 2, 600);
    analysed(10, 3, 100); // before the scan started: not its progress
    row("scan", "lrcat", scan_work({"f:1"}), "run", 0, kNow);

    ASSERT_EQ(server::restore_interrupted_at(server.state(), kNow), 1u);
    {
        // The block releases the queue mutex before the later steps, which lock it again.
        std::lock_guard lock(server.app().work.queue_mutex);
        ASSERT_EQ(server.app().work.queue.size(), 1u);
        const QueueEntry& entry = server.app().work.queue.front();
        // The row is stored as "lrcat" but is queued as "lr", the kind that the batch state and
        // the log use.
        EXPECT_EQ(std::string(entry.kind), "lr");
        EXPECT_EQ(entry.source, "Main");
        // std::get throws if the entry holds another kind of work, so the job's type is checked as
        // well.
        const auto& job = std::get<server::LightroomScope>(entry.work);
        EXPECT_EQ(job.catalog, std::optional<std::string>("Main"));
        EXPECT_EQ(job.scope, "all");
        EXPECT_EQ(job.selection.nodes, std::vector<std::string>{"f:1"});
        EXPECT_FALSE(job.implicit_scope);
    }
    EXPECT_FALSE(paused_key("scan"));
    // Two photos were analysed at 600, after since = 500. The count is written back into the work,
    // so that the next launch can tell whether the scan moved on.
    EXPECT_EQ(stored("scan")["restored_at_done"], 2);
    // The line break directly after the text proves that no "paused" note follows.
    EXPECT_NE(
        server_tests::log_text().find("BATCH RESTORED (lr) — Main, interrupted direct analysis\n"),
        std::string::npos);

    // One more photo analysed before the next crash: restored again, the count rises.
    clear_queue();
    // Raises the count from 2 to 3, which is more than the stored restored_at_done, so the scan
    // earns another restart.
    analysed(2, 1, 700);
    ASSERT_EQ(server::restore_interrupted_at(server.state(), kNow + 10), 1u);
    EXPECT_EQ(stored("scan")["restored_at_done"], 3);

    // No progress since: cancelled, and the next start-up drops the row.
    clear_queue();
    // The count is 3 and the stored one is 3 as well. A scan that gains nothing between two
    // launches is not queued again, which ends a loop of restarts.
    ASSERT_EQ(server::restore_interrupted_at(server.state(), kNow + 20), 0u);
    std::string control;
    // This call also fills control, so it has to come before the next check.
    EXPECT_EQ(stored("scan", &control)["restored_at_done"], 3);
    EXPECT_EQ(control, "cancel");
    EXPECT_NE(server_tests::log_text().find("BATCH NOT RESUMED (lrcat) — Main: no progress since "
                                            "the last launch resumed it (3 done)"),
              std::string::npos);
    // Cancelling takes two launches: the one before marked the row "cancel" and kept it, this one
    // deletes it.
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow + 30), 0u);
    EXPECT_EQ(rows_of("scan"), 0);
}

TEST_F(RestoreLrcat, WholeCatalogOrHeldScansWaitPaused) {
    struct Case {
        const char* key;
        nlohmann::json nodes;
        const char* control;
        const char* suffix;
    };
    // Two separate reasons to wait. An empty selection means the whole catalog and logs the long
    // explanation; a scan already on pause stays so despite its selection, and its line ends right
    // after "paused".
    const Case cases[] = {
        {"whole", nlohmann::json::array(), "run",
         "interrupted direct analysis, paused (whole source or large: waits for « Resume »)"},
        {"held", {"f:2"}, "pause", "interrupted direct analysis, paused\n"},
    };
    // Each row is one second newer than the last, which gives them a definite order.
    std::int64_t at = kNow - 10;
    for (const Case& c : cases)
        row(c.key, "lrcat", scan_work(c.nodes), c.control, 0, at++);
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 2u);
    const std::string log = server_tests::log_text();
    for (const Case& c : cases) {
        EXPECT_TRUE(paused_key(c.key)) << c.key;
        EXPECT_NE(log.find(c.suffix), std::string::npos) << c.key;
    }
}

TEST_F(RestoreLrcat, UnreachableCatalogKeepsItsRow) {
    // Bare has a file and a catalogs row but no previews folder, so the missing previews are the
    // one thing that stops it.
    std::filesystem::create_directories(dir / "bare");
    std::ofstream(dir / "bare" / "Bare.lrcat") << "catalog";
    sql("INSERT INTO catalogs (name, kind, path) VALUES ('Bare', 'lightroom', ?)",
        {(dir / "bare" / "Bare.lrcat").string()});
    struct Case {
        const char* what;
        const char* name; ///< nullptr: the work has no name
        // Defaults to on, so that just the last case has to name it. That case uses Main, which
        // could otherwise be restored, leaving the setting as the cause.
        bool direct = true;
    };
    const Case cases[] = {
        {"no catalogs row", "Gone"},
        {"no previews", "Bare"},
        {"no name", nullptr},
        {"direct analysis off", "Main", false},
    };
    for (const Case& c : cases) {
        // Set on every pass, since the settings outlive a single case.
        server.app().settings.with([&](ServerSettings& s) { s.lr_direct_analysis = c.direct; });
        nlohmann::json work = scan_work({"f:1"});
        if (c.name)
            work["name"] = c.name;
        else
            work.erase("name");
        const std::string key = std::string("scan ") + c.what;
        row(key, "lrcat", work, "run", 0, kNow);
        // The log keeps growing and the cases share most of their message. Searching from this
        // length on keeps an earlier case from satisfying a later one.
        const std::size_t logged = server_tests::log_text().size();
        EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 0u) << c.what;
        // The work must come back exactly as stored, without even a restored_at_done, so that a
        // launch with the catalog within reach can still resume it.
        EXPECT_EQ(stored(key), work) << c.what;
        EXPECT_NE(server_tests::log_text().substr(logged).find(
                      std::string("BATCH NOT RESUMED (lrcat) — ") + (c.name ? c.name : "") +
                      ": the direct analysis cannot run (catalog or previews unavailable)"),
                  std::string::npos)
            << c.what;
        // Clears the key, because a kept row would be looked at again by the next pass and would
        // add to its log.
        auto guard = server.app().db.writer.lock();
        server::forget(guard.conn(), key);
    }
}

TEST_F(Restore, OtherModelsDropTheRerun) {
    // No model is loaded in the fixture, so the current key is "-|-" and differs from the stored
    // one. The finished photos came from other models, so the row and its 4 marks go together.
    row("old", "rerun", rerun_work("Old", {"f:1"}), "run", 4, kNow, 4, "det@1|enc@1");
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 0u);
    EXPECT_EQ(rows_of("old"), 0);
    EXPECT_NE(
        server_tests::log_text().find(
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
    // What counts is the remainder, total minus done: 501 - 1 = 500 still runs, 502 - 1 = 501
    // waits. A node made of spaces is treated as no selection, and a stored pause holds even with
    // 5 photos left.
    const Case cases[] = {
        {"k500", {"f:1"}, "run", 501, 1, false, "Re-analysis, 1/501 done before the quit\n"},
        {"k501",
         {"f:1"},
         "run",
         502,
         1,
         true,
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
    // All five are queued, whether paused or not; the difference lies in the paused keys checked
    // below.
    EXPECT_EQ(server::restore_interrupted_at(server.state(), kNow), 5u);
    const std::string log = server_tests::log_text();
    for (const Case& c : cases) {
        EXPECT_EQ(paused_key(c.key), c.paused) << c.key;
        EXPECT_NE(log.find(c.suffix), std::string::npos) << c.key;
    }
}

TEST_F(Restore, OldestFirstAndOneDispatch) {
    // Different selections: equal works would be one job.
    row("second", "rerun", rerun_work("Second", {"f:2"}), "run", 2, kNow - 5);
    // Inserted last but 45 seconds older, so the expected order can come from updated_at and not
    // from the order of insertion.
    row("first", "rerun", rerun_work("First", {"f:1"}), "run", 2, kNow - 50);
    int dispatched = 0;
    server::ResumePolling polling;
    polling.attempts = 3;
    // Ready at the first try, so the remaining attempts are not needed.
    polling.ready = [](const ServerState&) { return true; };
    // Passes the fixed clock; with the real one, the age of the rows would depend on the day the
    // test runs.
    polling.restore = [](const ServerState& s) {
        return server::restore_interrupted_at(s, kNow);
    };
    polling.dispatch = [&](const ServerState&) { ++dispatched; };
    // Returns at once, so that polling would not slow the test down.
    polling.sleep = [](std::chrono::milliseconds) {};
    server::restore_interrupted_when_ready(server.state(), polling);
    EXPECT_EQ(queued_labels(), (std::vector<std::string>{"rerun:First", "rerun:Second"}));
    // Two jobs were restored, yet the dispatcher is started once, after the restore and not per
    // job.
    EXPECT_EQ(dispatched, 1);
}

TEST_F(Restore, RestoredJobCarriesTheRequest) {
    // The nodes are deliberately unsorted: the job must keep the order of the request, although
    // the resume key sorts them.
    auto work = rerun_work("Main", {"f:2", "f:1"});
    work["catalog"] = "Main";
    work["reason"] = "new model";
    work["queued_at"] = 77;
    // Equal to the key of the models loaded now, which is none.
    work["queued_models"] = "-|-";
    // The chain is stored inside the work but comes back on the queue entry, next to the job and
    // not in it.
    work["chain"] = {{"id", "c1"}, {"step", 2}, {"of", 3}};
    row("k", "rerun", work, "run", 2, kNow);
    ASSERT_EQ(server::restore_interrupted_at(server.state(), kNow), 1u);
    std::lock_guard lock(server.app().work.queue_mutex);
    // Fatal on purpose, because front() on an empty queue is undefined behaviour.
    ASSERT_EQ(server.app().work.queue.size(), 1u);
    const QueueEntry& entry = server.app().work.queue.front();
    const auto& job = std::get<server::Rerun>(entry.work);
    EXPECT_EQ(job.catalog, std::optional<std::string>("Main"));
    EXPECT_EQ(job.reason, "new model");
    EXPECT_EQ(job.selection.nodes, (std::vector<std::string>{"f:2", "f:1"}));
    EXPECT_EQ(job.queued_at, std::optional<std::uint64_t>(77));
    // The stored work says nothing about a reset, and a restored job must not start one.
    EXPECT_FALSE(job.reset);
    ASSERT_TRUE(entry.chain.has_value());
    EXPECT_EQ(entry.chain->step, 2u);
}

} // namespace batch_restore_test
