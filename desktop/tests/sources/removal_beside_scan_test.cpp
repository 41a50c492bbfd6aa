// Removing a folder source while its scan waits in the queue or runs: the scan never brings the
// source back, the removal waits for a running scan, and a scan that starts too late stores
// nothing.
#include "desktop/batch/batch_start.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/sources/source_scan_run.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <atomic>
#include <thread>

namespace removal_beside_scan_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

/// "Small": three photos and one too small to analyse (a skip row when it is read).
fs::path make_small(Sources& f) {
    const fs::path root = f.dir() / "Small";
    for (const char* name : {"a.jpg", "b.jpg", "2024/c.jpg"})
        Sources::jpeg(root / name);
    Sources::jpeg(root / "tiny.jpg", 200, 150);
    return root;
}

/// What the source "Small" left behind, by table.
std::vector<std::int64_t> left_of_small(Sources& f) {
    std::vector<std::int64_t> left;
    for (const char* sql : {"SELECT COUNT(*) FROM images WHERE catalog = 'Small'",
                            "SELECT COUNT(*) FROM catalogs WHERE name = 'Small'",
                            "SELECT COUNT(*) FROM folder_scan_summary WHERE catalog = 'Small'",
                            "SELECT COUNT(*) FROM analysis_skips WHERE catalog = 'Small'",
                            "SELECT COUNT(*) FROM sessions WHERE catalog = 'Small'"})
        left.push_back(f.count(sql));
    return left;
}
const std::vector<std::int64_t> kNothing{0, 0, 0, 0, 0};

bool listed(Sources& f, const std::string& name) {
    for (const auto& entry : f.get_json("/catalogs")["catalogs"])
        if (entry["name"] == name) return true;
    return false;
}

std::vector<std::string> queued_labels(Sources& f) {
    std::vector<std::string> labels;
    std::lock_guard lock(f.app().work.queue_mutex);
    for (const server::QueueEntry& entry : f.app().work.queue)
        labels.push_back(entry.source);
    return labels;
}

const nlohmann::json kRemovedNothing{
    {"ok", true}, {"catalog", "Small"}, {"images", 0}, {"detections", 0}};

TEST(RemovalBesideScan, ASourceRemovedWhileItsScanWaitsNeverComesBack) {
    Sources f;
    const fs::path root = make_small(f);
    // Another source's scan runs: the new source's scan waits behind it.
    const std::uint64_t busy = server::start_batch(f.app().work, "folder", "Big");
    ASSERT_EQ(f.post_json("/source/add", {{"path", root.string()}}),
              (nlohmann::json{{"ok", true}, {"name", "Small"}, {"queued", true}}));
    f.app().work.enqueue_batch("rerun", "Re-analysis", server::Rerun{.catalog = "Small"});
    f.app().work.enqueue_batch("rerun", "Re-analysis", server::Rerun{.catalog = "Big"});
    for (const auto& [key, work] : {std::pair{"k-cloud", R"({"name":"Small"})"},
                                    std::pair{"k-rerun", R"({"catalog":"Small"})"},
                                    std::pair{"k-other", R"({"name":"Big"})"}}) {
        f.sql("INSERT INTO batch_resume (key, kind, work) VALUES (?, 'lrcloud', ?)", {key, work});
        f.sql("INSERT INTO batch_resume_done (key, lr_id) VALUES (?, 'x')", {key});
    }

    EXPECT_EQ(f.post_json("/catalog/remove", {{"name", "Small"}}), kRemovedNothing);
    EXPECT_EQ(queued_labels(f), (std::vector<std::string>{"Re-analysis"}))
        << "the re-run of the other source waits on";
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume WHERE key = 'k-other'"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume"), 1);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM batch_resume_done"), 1);
    EXPECT_EQ(f.batch().run_id, busy) << "another source's batch is left alone";
    EXPECT_EQ(f.batch().control, server::BatchControl::run);

    // The other scan ends and the queue drains (the re-runs taken out: they need a detector).
    {
        std::lock_guard lock(f.app().work.queue_mutex);
        std::erase_if(f.app().work.queue, [](const server::QueueEntry& entry) {
            return std::holds_alternative<server::Rerun>(entry.work);
        });
    }
    {
        std::lock_guard lock(f.app().work.batch_mutex);
        f.app().work.batch.status = server::BatchStatus::done;
    }
    server::try_dispatch_next(f.state());
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(left_of_small(f), kNothing);
    EXPECT_FALSE(listed(f, "Small"));
}

TEST(RemovalBesideScan, ARemovalDuringTheScanEndsItWaitsForItAndLeavesNothing) {
    Sources f;
    const fs::path root = make_small(f);
    std::atomic<bool> removed{false};
    nlohmann::json answer;
    bool scan_over_at_the_end = false;
    std::thread removal;
    server::set_after_plan_hook([&] {
        removal = std::thread([&] {
            answer = f.post_json("/catalog/remove", {{"name", "Small"}});
            scan_over_at_the_end =
                !f.app().scan_progress.get().running && !f.app().work.source_jobs.busy("Small");
            removed = true;
        });
        // The scan goes on once the removal has ended it (or, without the wait, is over).
        EXPECT_TRUE(testing_support::wait_until(
            [&] { return f.batch().control == server::BatchControl::cancel || removed; }));
    });
    f.post_json("/source/add", {{"path", root.string()}});
    const bool ended = testing_support::wait_until([&] { return removed.load(); });
    server::set_after_plan_hook({});
    if (!ended) {
        removal.detach();
        FAIL() << "the removal never ended";
    }
    removal.join();
    ASSERT_TRUE(f.settle());
    EXPECT_EQ(answer, kRemovedNothing);
    EXPECT_TRUE(scan_over_at_the_end) << "the removal ended while the scan still ran";
    EXPECT_EQ(f.batch().status, server::BatchStatus::cancelled);
    EXPECT_EQ(left_of_small(f), kNothing);
    EXPECT_FALSE(listed(f, "Small"));
}

// A scan queued before the removal and started after it, or while it runs, stores nothing.
TEST(RemovalBesideScan, AScanThatStartsTooLateStoresNothing) {
    struct Case {
        const char* name;
        bool row;      ///< the source's catalogs row is there
        bool removing; ///< a removal of the source is under way
    };
    const Case cases[] = {{"removed", false, false}, {"being removed", true, true}};
    for (const Case& c : cases) {
        Sources f;
        const fs::path root = make_small(f);
        if (c.row)
            f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Small', ?, 'folder')",
                  {root.string()});
        auto scan = [&] { server::run_source_scan(f.state(), "Small", root.string(), false, {}); };
        if (c.removing) {
            const auto removing = f.app().work.source_jobs.mark_removed("Small");
            scan();
        } else {
            scan();
        }
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 0) << c.name;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM folder_scan_summary"), 0) << c.name;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips"), 0) << c.name;
        EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 0) << c.name;
        EXPECT_EQ(f.batch().status, server::BatchStatus::done) << c.name;
        EXPECT_FALSE(f.app().work.source_jobs.busy("Small")) << c.name;
    }
}

// The source's row goes once the scan has started: no photo is stored after it.
TEST(RemovalBesideScan, APhotoIsStoredOnlyWhileItsSourceIsThere) {
    Sources f;
    const fs::path root = f.dir() / "Small";
    for (const char* name : {"a.jpg", "b.jpg"})
        Sources::jpeg(root / name);
    f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Small', ?, 'folder')", {root.string()});
    server::set_after_plan_hook([&] { f.sql("DELETE FROM catalogs WHERE name = 'Small'"); });
    server::run_source_scan(f.state(), "Small", root.string(), false, {});
    server::set_after_plan_hook({});
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM images"), 0);
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM analysis_skips"), 0) << "not a failed store";
    EXPECT_EQ(f.count("SELECT COUNT(*) FROM sessions"), 0) << "the empty import is dropped";
    std::vector<fs::path> thumbnails;
    if (fs::exists(f.app().thumbs_dir))
        for (const auto& entry : fs::recursive_directory_iterator(f.app().thumbs_dir))
            if (entry.is_regular_file()) thumbnails.push_back(entry.path());
    EXPECT_EQ(thumbnails, std::vector<fs::path>{});
}

} // namespace removal_beside_scan_test
