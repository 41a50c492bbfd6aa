// A scan refused because the source looked unplugged or unreadable: resumed once the cause is
// gone it runs again and keeps every photo; a new scan takes the paused batch's place.
#include "desktop/batch/dispatcher.hpp"
#include "desktop/tests/sources/sources_fixture.hpp"

#include <functional>
#include <set>

namespace refused_scan_test {

using sources_fixture::Sources;
namespace fs = std::filesystem;

/// "Disk": a.jpg at its root (the probe's sample) and ten photos in sub/.
struct Disk {
    // Declared before root, whose initialiser calls f.dir(); members are initialised in this
    // order.
    Sources f;
    fs::path root = f.dir() / "Disk";

    Disk() {
        Sources::jpeg(root / "a.jpg");
        for (int i = 0; i < 10; ++i)
            Sources::jpeg(root / "sub" / ("p" + std::to_string(i) + ".jpg"));
        f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Disk', ?, 'folder')",
              {root.string()});
    }

    /// Queues a scan of the source as the page's routes do, without their offline check.
    void queue_scan(bool full = false, std::vector<std::string> scope = {}) {
        // Queuing alone starts nothing; the dispatch call below picks up the entry if no batch
        // holds it back.
        f.app().work.enqueue_batch("folder", "Disk",
                                   server::Folder{"Disk", root.string(), std::move(scope), full});
        server::try_dispatch_next(f.state());
    }

    std::set<std::string> ids() {
        std::set<std::string> out;
        auto rows = f.sql("SELECT lr_id FROM images WHERE catalog = 'Disk'");
        for (std::size_t r = 0; r < rows.row_count(); ++r)
            out.insert(*rows.get_text(r, 0));
        return out;
    }
};

// One way for a scan to be refused. bring_back must undo take_away exactly, since the tests
// compare the stored identifiers before and after; halted_prefix is matched at the start because
// what follows it may vary.
struct Case {
    const char* what;
    std::function<void(Disk&)> take_away;
    std::function<void(Disk&)> bring_back;
    std::string halted_prefix;
};

std::vector<Case> refusals() {
    // In the first case a temporary table named images hides the real one, so reading the stored
    // photos fails while their rows stay untouched. The counts in the last two come from the 11
    // stored photos: an empty root loses all of them, and moving sub/ away loses 10 while a.jpg
    // remains.
    return {
        {"stored photos unreadable",
         [](Disk& d) { d.f.sql("CREATE TEMP TABLE images (x INTEGER)"); },
         [](Disk& d) { d.f.sql("DROP TABLE temp.images"); }, "database_error: "},
        {"sample photo unreadable",
         [](Disk& d) {
             // A folder under the sample's name makes the path exist without being readable as a
             // photo.
             fs::remove(d.root / "a.jpg");
             fs::create_directory(d.root / "a.jpg");
         },
         [](Disk& d) {
             fs::remove(d.root / "a.jpg");
             Sources::jpeg(d.root / "a.jpg");
         },
         "source_io_error: "},
        {"root unreadable", [](Disk& d) { fs::rename(d.root, d.f.dir() / "away"); },
         [](Disk& d) { fs::rename(d.f.dir() / "away", d.root); }, "source_not_found: "},
        {"mount point left empty",
         [](Disk& d) {
             // The root itself is still there, which sets this case apart from the one before: the
             // folder opens but holds nothing.
             fs::rename(d.root, d.f.dir() / "away");
             fs::create_directory(d.root);
         },
         [](Disk& d) {
             // The empty folder is removed first so that the real one can take its name back.
             fs::remove(d.root);
             fs::rename(d.f.dir() / "away", d.root);
         },
         "source_vanished: 11"},
        {"mass loss", [](Disk& d) { fs::rename(d.root / "sub", d.f.dir() / "sub-away"); },
         [](Disk& d) { fs::rename(d.f.dir() / "sub-away", d.root / "sub"); },
         "source_mass_loss: 10/11"},
    };
}

TEST(RefusedScan, ResumeRunsTheScanAgainUntilTheCauseIsGone) {
    for (const Case& c : refusals()) {
        // A new database and folder for each case, so no paused batch or moved folder carries
        // over.
        Disk d;
        d.queue_scan();
        ASSERT_TRUE(d.f.settle()) << c.what;
        ASSERT_EQ(d.f.batch().status, server::BatchStatus::done) << c.what;
        const std::set<std::string> stored = d.ids();
        // One sample and ten photos in sub/; the counts in the refusal texts rest on this number.
        ASSERT_EQ(stored.size(), 11u) << c.what;

        c.take_away(d);
        d.queue_scan();
        ASSERT_TRUE(d.f.settle()) << c.what;
        // Kept so that the second refusal can be compared with the whole text, not just its
        // prefix.
        const std::string halted = d.f.batch().halted;
        EXPECT_EQ(d.f.batch().status, server::BatchStatus::paused) << c.what;
        EXPECT_TRUE(halted.starts_with(c.halted_prefix)) << c.what << ": " << halted;

        // Still away: refused again, with the same reason.
        d.f.post_json("/batch/control", {{"action", "resume"}});
        ASSERT_TRUE(d.f.settle()) << c.what;
        EXPECT_EQ(d.f.batch().status, server::BatchStatus::paused) << c.what;
        EXPECT_EQ(d.f.batch().halted, halted) << c.what;

        c.bring_back(d);
        const nlohmann::json answer = d.f.post_json("/batch/control", {{"action", "resume"}});
        // The reply to the resume already shows the batch running, before the scan has had time to
        // be waited for.
        EXPECT_EQ(answer["batch"]["status"], "running") << c.what;
        ASSERT_TRUE(d.f.settle()) << c.what;
        EXPECT_EQ(d.f.batch().status, server::BatchStatus::done)
            << c.what << ": " << d.f.batch().halted;
        EXPECT_EQ(d.f.batch().halted, "") << c.what;
        EXPECT_EQ(d.ids(), stored) << c.what << ": every photo kept under its identifier";
        // The scan has completed twice by now, yet the source has a single summary row: a later
        // scan does not add another.
        EXPECT_EQ(d.f.count("SELECT COUNT(*) FROM folder_scan_summary WHERE catalog = 'Disk'"), 1)
            << c.what;
    }
}

TEST(RefusedScan, ResumeRunsTheSameFullScanOfTheSameFolders) {
    Disk d;
    d.queue_scan();
    ASSERT_TRUE(d.f.settle());
    const std::set<std::string> stored = d.ids();
    fs::rename(d.root, d.f.dir() / "away");
    // A full scan limited to sub/, refused because the root is away. Both settings have to survive
    // the pause.
    d.queue_scan(true, {"d:sub"});
    ASSERT_TRUE(d.f.settle());
    ASSERT_EQ(d.f.batch().status, server::BatchStatus::paused);
    fs::rename(d.f.dir() / "away", d.root);
    d.f.post_json("/batch/control", {{"action", "resume"}});
    ASSERT_TRUE(d.f.settle());
    EXPECT_EQ(d.f.batch().status, server::BatchStatus::done) << d.f.batch().halted;
    // The first scan had already stored these photos, so a resume that forgot the full flag could
    // pass them over, and one that forgot the scope would count 11.
    EXPECT_EQ(d.f.batch().total, 10u) << "every photo of sub/ read again, and only those";
    // a.jpg lies outside the scope and must not be taken for lost.
    EXPECT_EQ(d.ids(), stored);
}

TEST(RefusedScan, AScanAskedWhileTheRefusedBatchIsPausedRuns) {
    for (const Case& c : refusals()) {
        Disk d;
        d.queue_scan();
        ASSERT_TRUE(d.f.settle()) << c.what;
        const std::set<std::string> stored = d.ids();
        c.take_away(d);
        d.queue_scan();
        ASSERT_TRUE(d.f.settle()) << c.what;
        ASSERT_EQ(d.f.batch().status, server::BatchStatus::paused) << c.what;

        c.bring_back(d);
        // Asks for a new scan instead of resuming; the paused batch must not keep it waiting in
        // the queue.
        d.f.post_json("/source/scan", {{"name", "Disk"}});
        ASSERT_TRUE(d.f.settle()) << c.what;
        EXPECT_EQ(d.f.batch().status, server::BatchStatus::done)
            << c.what << ": " << d.f.batch().halted;
        EXPECT_EQ(d.ids(), stored) << c.what;
    }

    // A scan of another source is not held behind the refused one either.
    Disk d;
    d.queue_scan();
    ASSERT_TRUE(d.f.settle());
    fs::rename(d.root, d.f.dir() / "away");
    d.queue_scan();
    ASSERT_TRUE(d.f.settle());
    ASSERT_EQ(d.f.batch().status, server::BatchStatus::paused);
    // Disk stays away from here on, so its refusal still stands while the other source is scanned.
    const fs::path other = d.f.dir() / "Other";
    Sources::jpeg(other / "o.jpg");
    d.f.sql("INSERT INTO catalogs (name, path, kind) VALUES ('Other', ?, 'folder')",
            {other.string()});
    d.f.post_json("/source/scan", {{"name", "Other"}});
    ASSERT_TRUE(d.f.settle());
    EXPECT_EQ(d.f.batch().status, server::BatchStatus::done);
    // The batch record now belongs to the other source, so the refused batch has given up its
    // place.
    EXPECT_EQ(d.f.batch().name, "Other");
    EXPECT_EQ(d.f.count("SELECT COUNT(*) FROM images WHERE catalog = 'Other'"), 1);
    EXPECT_EQ(d.ids().size(), 11u) << "the refused source lost nothing";
}

} // namespace refused_scan_test
