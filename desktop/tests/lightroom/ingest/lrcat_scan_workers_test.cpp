// Direct catalog scan: selection rules of each mode, and the end of a scan.
#include "desktop/lightroom/lrcat_scan_workers.hpp"

#include "desktop/batch/batch_state.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/sources/scan_log.hpp"
#include "desktop/tests/ingest/ingest_fixture.hpp"
#include "desktop/tests/server/server_test_support.hpp"
#include "desktop/tests/support/thrown_failures.hpp"
#include "core/refresh_decision/refresh_decision.hpp"
#include "core/tests/support/lrcat_test_catalog.hpp"
#include "core/tests/support/wait.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

namespace lrcat_scan_workers_test {

// Builds a photo with just the fields that the selection rules need. Its path stays empty, so a
// worker given such a row has no master file to read.
lrcat::LrcatPhoto row(std::int64_t local, std::string global, bool rejected = false) {
    lrcat::LrcatPhoto p;
    p.id_local = local;
    p.id_global = std::move(global);
    p.rejected = rejected;
    return p;
}

// Sorts the ids so that a case can list its expected rows alphabetically. Row order is therefore
// not checked through this helper.
std::vector<std::string> ids(const std::vector<lrcat::LrcatPhoto>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id_global);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LrcatSelection, ModesPickTheirRows) {
    // new: not stored; plugin: stored by the plug-in (no develop signature); same: "d:" with the
    // current digest; older: "d:" with an older digest; nopreview: "d:" without a preview entry;
    // digest: no "d:" signature, stored digest differs; rej: new but rejected.
    const std::vector<lrcat::LrcatPhoto> rows{row(1, "new"),       row(2, "plugin"),
                                              row(3, "same"),      row(4, "older"),
                                              row(5, "nopreview"), row(6, "digest"),
                                              row(7, "rej", true)};
    // Each entry holds the develop signature first and the stored preview digest second.
    server::KnownLrcatPhotos known{
        {"plugin", {std::nullopt, std::string("p2")}},
        {"same", {std::string("d:p3"), std::nullopt}},
        {"older", {std::string("d:old"), std::nullopt}},
        {"nopreview", {std::string("d:x"), std::nullopt}},
        {"digest", {std::nullopt, std::string("stale")}},
    };
    // Keyed by the local id, with the digest as the second value. Ids 1, 5 and 7 have no entry, so
    // "nopreview" has nothing to compare its signature with.
    lrcat::PreviewIndex previews{{2, {"u2", "p2", {}}}, {3, {"u3", "p3", {}}},
                                 {4, {"u4", "p4", {}}}, {6, {"u6", "p6", {}}}};
    using V = std::vector<std::string>;
    struct Case {
        const char* mode;
        bool skip_rejected;
        V acquire;
        V refresh;
    };
    // In the default mode "older" is acquired because "d:old" does not match p4, while "digest" is
    // left out for want of a "d:" signature. In refresh mode "digest" is acquired because "stale"
    // differs from p6, "plugin" matches p2 and has just its metadata refreshed, and so does
    // "nopreview", which has no digest to compare. In metadata mode "new" goes nowhere, as there
    // is no stored row to refresh.
    const Case cases[] = {
        {"", true, V{"new", "older"}, V{}},
        {"", false, V{"new", "older", "rej"}, V{}},
        {"all", true, V{"digest", "new", "nopreview", "older", "plugin", "same"}, V{}},
        {"metadata", true, V{}, V{"digest", "nopreview", "older", "plugin", "same"}},
        {"refresh", true, V{"digest", "new", "older"}, V{"nopreview", "plugin", "same"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto selected = server::select_lrcat_rows(rows, c.mode, known, previews, c.skip_rejected);
        EXPECT_EQ(ids(selected.acquire), c.acquire);
        EXPECT_EQ(ids(selected.refresh_meta), c.refresh);
        // Moving the rows in gives the same lists, in the same order.
        auto copy = rows;
        // The argument is moved, which may take another overload than the const rows above. The
        // full lists are compared here, so a difference in order would show as well.
        auto moved =
            server::select_lrcat_rows(std::move(copy), c.mode, known, previews, c.skip_rejected);
        EXPECT_TRUE(moved.acquire == selected.acquire);
        EXPECT_TRUE(moved.refresh_meta == selected.refresh_meta);
    }
}

// The selection over a generated catalog against the same rules read through plain maps (the
// stored photos and the preview entries each in a std::unordered_map, later entries winning):
// every mode gives the same rows in the same order, from copied and from moved rows alike.
TEST(LrcatSelection, GeneratedCatalogMatchesPlainLookups) {
    constexpr int kPhotos = 3000;
    testing_support::LrcatFixtureOptions options;
    options.big_photos = kPhotos;
    options.big_folders = 30;
    // Marks every eleventh image as rejected, so that skipping rejected photos changes the result
    // throughout the catalog.
    options.extra_sql = {"UPDATE Adobe_images SET pick = -1 WHERE id_local % 11 = 0"};
    testing_support::LrcatTestCatalog cat(options);
    ASSERT_TRUE(cat.conn);
    {
        // Previews for two photos in three, listed newest id first; every seventh photo's entry
        // is listed twice, the later one with another digest.
        testing_support::FixtureDb db(cat.fx.previews / "previews.db");
        // Takes n from 0 to 2999 and leaves out the multiples of 3, which gives 2000 entries with
        // ids from 3000000 upwards. The descending order keeps the index from relying on ids that
        // arrive sorted.
        db.exec("WITH RECURSIVE k(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM k WHERE n + 1 < " +
                std::to_string(kPhotos) +
                ") INSERT INTO ImageCacheEntry SELECT 3000000 + n, 'U-' || n, 'dg' || n, NULL "
                "FROM k WHERE n % 3 != 0 ORDER BY n DESC");
        // Adds a second entry for ids divisible by 7. Image 3000004, for example, has "dg4" first
        // and "dn3000004" later, and the later one must win.
        db.exec("INSERT INTO ImageCacheEntry SELECT imageId, uuid, 'dn' || imageId, NULL FROM "
                "ImageCacheEntry WHERE imageId >= 3000000 AND imageId % 7 = 0");
    }
    auto rows = lrcat::enumerate_photos(*cat.conn);
    ASSERT_TRUE(rows);
    // The fixture holds eight photos besides the generated ones.
    ASSERT_EQ(rows->size(), std::size_t(kPhotos) + 8);
    const lrcat::PreviewIndex previews = cat.index();
    std::unordered_map<std::int64_t, std::string> plain_digest;
    {
        auto db = lrcat::open_sqlite_immutable(cat.fx.previews / "previews.db");
        ASSERT_TRUE(db);
        auto st = db->prepare("SELECT CAST(imageId AS INTEGER), digest FROM ImageCacheEntry "
                              "WHERE uuid IS NOT NULL");
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->each([&](const lrcat::Row& r) {
            // Plain assignment lets a later row replace an earlier one with the same id. Rows with
            // no id or no digest are left out.
            if (auto id = r.integer(0); id && r.text(1)) plain_digest[*id] = *r.text(1);
        }));
    }
    // Stored photos of five kinds in turn: none, current signature, older signature, stored by
    // the plug-in with the current digest, stored by the plug-in with another digest.
    server::KnownLrcatPhotos known;
    std::unordered_map<std::string, server::KnownLrcatPhoto> plain_known;
    // The kind of stored photo repeats every 5 and the missing previews every 3, so within 15
    // photos each kind occurs both with and without a preview.
    for (int n = 0; n < kPhotos; ++n) {
        const std::string id = "BIG-" + std::to_string(n);
        // "none" stands in where there is no preview entry. Photo 6 is thus stored with the
        // signature "d:none" and has no digest to compare it with.
        const std::string digest = plain_digest.contains(3000000 + n)
                                       ? plain_digest.at(3000000 + n)
                                       : std::string("none");
        server::KnownLrcatPhoto stored;
        switch (n % 5) {
        case 0:
            continue;
        case 1:
            stored.develop_sig = "d:" + digest;
            break;
        case 2:
            stored.develop_sig = "d:older";
            break;
        case 3:
            stored.preview_digest = digest;
            break;
        default:
            stored.preview_digest = "stale";
        }
        // The same value goes into both containers, so a difference in the result can come just
        // from the look-up or the selection. Four of five photos are stored, 2400 in all.
        known[id] = stored;
        plain_known[id] = stored;
    }
    ASSERT_EQ(known.size(), plain_known.size());

    // Answers 0 for neither list, 1 for acquire and 2 for refresh. The rejected check comes first
    // because it holds in every mode, even "all".
    auto plain_destination = [&](const std::string& mode, const lrcat::LrcatPhoto& row,
                                 bool skip_rejected) {
        if (skip_rejected && row.rejected) return 0;
        auto stored = plain_known.find(row.id_global);
        auto preview = plain_digest.find(row.id_local);
        const std::optional<std::string> digest =
            preview == plain_digest.end() ? std::nullopt : std::optional(preview->second);
        if (mode == "all") return 1;
        if (mode == "metadata") return stored != plain_known.end() ? 2 : 0;
        if (stored == plain_known.end()) return 1;
        // This mode calls the shared decision function, so here the comparison tests the look-ups
        // and the sorting into lists, not the decision itself.
        if (mode == "refresh")
            return refresh_decision::direct_needs_analysis(true, stored->second.develop_sig,
                                                           stored->second.preview_digest, digest)
                       ? 1
                       : 2;
        // Default mode for a stored photo: without a "d:" signature or a preview digest there is
        // nothing to compare, and it is left alone. Photo 1 has "d:dg1" against "dg1" and is
        // dropped, while photo 2 has "d:older" against "dg2" and is acquired.
        const auto& sig = stored->second.develop_sig;
        if (!sig || !sig->starts_with("d:") || !digest) return 0;
        return sig->substr(2) != *digest ? 1 : 0;
    };
    for (const char* mode : {"", "all", "metadata", "refresh"})
        for (bool skip_rejected : {true, false}) {
            SCOPED_TRACE(std::string(mode) + (skip_rejected ? " skipping rejected" : ""));
            std::vector<lrcat::LrcatPhoto> acquire, refresh;
            // The expected lists are filled in catalog order, so the comparisons below check the
            // order of the rows as well as which rows were picked.
            for (const auto& row : *rows) {
                const int to = plain_destination(mode, row, skip_rejected);
                if (to != 0) (to == 1 ? acquire : refresh).push_back(row);
            }
            auto selected = server::select_lrcat_rows(*rows, mode, known, previews, skip_rejected);
            EXPECT_TRUE(selected.acquire == acquire) << selected.acquire.size() << " vs "
                                                     << acquire.size();
            EXPECT_TRUE(selected.refresh_meta == refresh) << selected.refresh_meta.size()
                                                          << " vs " << refresh.size();
            auto copy = *rows;
            auto moved =
                server::select_lrcat_rows(std::move(copy), mode, known, previews, skip_rejected);
            EXPECT_TRUE(moved.acquire == acquire);
            EXPECT_TRUE(moved.refresh_meta == refresh);
        }
}

// Look-ups of the stored photos: a later write of one id replaces the entry, the initialiser
// keeps the first of two, and ids that differ by a byte or only in length stay apart.
TEST(LrcatSelection, KnownPhotosFindEachIdAlone) {
    server::KnownLrcatPhotos known{{"a", {std::string("d:1"), std::nullopt}},
                                   {"a", {std::string("d:2"), std::nullopt}},
                                   {"", {std::nullopt, std::string("empty")}}};
    // The repeated "a" collapses into one entry, and the empty id counts as an id of its own.
    EXPECT_EQ(known.size(), 2u);
    ASSERT_TRUE(known.find("a"));
    EXPECT_EQ(known.find("a")->develop_sig, "d:1");
    known["a"].develop_sig = "d:3";
    EXPECT_EQ(known.find("a")->develop_sig, "d:3");
    EXPECT_EQ(known.find("")->preview_digest, "empty");
    // Thousands of insertions make the container grow, and the look-ups that follow must still
    // find the entries. The two ids from before bring the size to 5002.
    for (int n = 0; n < 5000; ++n)
        known["id-" + std::to_string(n)].preview_digest = std::to_string(n);
    EXPECT_EQ(known.size(), 5002u);
    // Steps of 499 sample eleven ids from 0 to 4990, spread over the whole range.
    for (int n = 0; n < 5000; n += 499) {
        const auto* found = known.find("id-" + std::to_string(n));
        ASSERT_TRUE(found) << n;
        EXPECT_EQ(found->preview_digest, std::to_string(n));
    }
    // Near misses: one past the last number, a bare prefix of stored ids, and a stored id with a
    // trailing space. An empty container answers with null too.
    EXPECT_FALSE(known.find("id-5000"));
    EXPECT_FALSE(known.find("id-"));
    EXPECT_FALSE(known.find("id-10 "));
    EXPECT_FALSE(server::KnownLrcatPhotos{}.find("a"));
}

class LrcatScanEnd : public ::testing::Test {
protected:
    void SetUp() override { server_tests::test_home(); }

    // Starts from 4 of 10 done so that the outcomes can be told apart: 4 means the count was kept
    // and 10 that it was completed. Counters not set here keep their earlier values.
    void set_batch(std::uint64_t run_id, server::BatchControl control) {
        std::lock_guard lock(store_.app().work.batch_mutex);
        auto& batch = store_.app().work.batch;
        batch.run_id = run_id;
        batch.status = server::BatchStatus::running;
        batch.control = control;
        batch.total = 10;
        batch.done = 4;
    }

    ingest_fixture::Store store_;
};

TEST_F(LrcatScanEnd, CancelKeepsTheCountAndDoneCompletesIt) {
    // The control goes back to run once the cancel has been carried out, so the request does not
    // linger. The count stays at 4 because the other photos were not handled.
    set_batch(3, server::BatchControl::cancel);
    server::finish_lrcat_scan(3, "", store_.state());
    {
        // The lock lives in its own block so that it is released before set_batch takes it again.
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        EXPECT_EQ(batch.status, server::BatchStatus::cancelled);
        EXPECT_EQ(batch.control, server::BatchControl::run);
        EXPECT_EQ(batch.done, 4u);
    }
    set_batch(4, server::BatchControl::run);
    server::finish_lrcat_scan(4, "", store_.state());
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.status, server::BatchStatus::done);
    EXPECT_EQ(store_.app().work.batch.done, 10u);
}

TEST_F(LrcatScanEnd, NewerBatchIsLeftUntouched) {
    // Run 8 has replaced run 7, so the late end of run 7 must change neither the status, the count
    // nor the pause that is pending for run 8.
    set_batch(8, server::BatchControl::pause);
    server::finish_lrcat_scan(7, "", store_.state());
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.status, server::BatchStatus::running);
    EXPECT_EQ(store_.app().work.batch.control, server::BatchControl::pause);
    EXPECT_EQ(store_.app().work.batch.done, 4u);
}

TEST_F(LrcatScanEnd, WorkersStopOnAnotherBatch) {
    set_batch(20, server::BatchControl::run);
    server::LrcatScanContext ctx;
    ctx.state = store_.state();
    // The batch now belongs to run 20. Workers of run 19 must notice this before they handle a
    // photo, so neither their own count nor the batch's moves.
    ctx.generation = 19;
    ctx.selection = {row(1, "a"), row(2, "b")};
    ctx.catalog = "cat";
    server::run_lrcat_workers(ctx);
    EXPECT_EQ(ctx.done.load(), 0u);
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.done, 4u);
}

TEST_F(LrcatScanEnd, PhotoWithoutPixelsIsSkippedAndCounted) {
    set_batch(21, server::BatchControl::run);
    server::LrcatScanContext ctx;
    ctx.state = store_.state();
    ctx.generation = 21;
    // The row has no path and the context is given no previews, so there are no pixels to be had
    // from either.
    ctx.selection = {row(1, "nopix")};
    ctx.catalog = "cat";
    ctx.total = 3;
    // The scan counts on from 2, so the one skipped photo makes 3 done. Sent comes out as 2, since
    // the skipped one is taken off.
    ctx.done = 2;
    server::run_lrcat_workers(ctx);
    EXPECT_EQ(ctx.skipped.load(), 1u);
    // With no file name to show, the label falls back to the photo's id.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM analysis_skips WHERE lr_id = 'nopix' AND reason "
                           "= 'no_pixels' AND label = 'nopix'"),
              1);
    std::lock_guard lock(store_.app().work.batch_mutex);
    const auto& batch = store_.app().work.batch;
    EXPECT_EQ(batch.done, 3u);
    EXPECT_EQ(batch.skipped, 1u);
    EXPECT_EQ(batch.sent, 2u);
}

TEST_F(LrcatScanEnd, MasterFileIsReadIngestedAndCounted) {
    testing_support::TempDir dir;
    const auto master = dir / "IMG_1.jpg";
    testing_support::write_file(master, ingest_fixture::jpeg_of(1200, 800));
    // The session row must exist beforehand, because its image_count is expected to rise from 0 to
    // 1.
    store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (12, 'cat', 0)");
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    // Lines can arrive from worker threads, so they are collected under a mutex. The observer
    // refers to locals of this test and is therefore removed right after the run.
    server::set_perf_line_observer([&](std::string_view line) {
        std::lock_guard lock(lines_mutex);
        lines.emplace_back(line);
    });
    set_batch(22, server::BatchControl::run);
    server::LrcatScanContext ctx;
    ctx.state = store_.state();
    ctx.generation = 22;
    auto photo = row(5, "LR-MASTER");
    photo.path = master.string();
    photo.city = "Annecy";
    photo.rating = 4;
    ctx.selection = {photo};
    ctx.catalog = "cat";
    ctx.session_id = 12;
    ctx.total = 1;
    server::run_lrcat_workers(ctx);
    server::set_perf_line_observer({});

    EXPECT_EQ(ctx.master_reads.load(), 1u);
    EXPECT_EQ(ctx.done.load(), 1u);
    // A photo read from its master file is stored without a develop signature, so the default
    // selection will not compare it with a preview digest later.
    EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'LR-MASTER' AND catalog = "
                           "'cat' AND lr_path = ? AND rating = 4 AND develop_sig IS NULL AND "
                           "file_size IS NULL",
                           {master.string()}),
              1);
    EXPECT_EQ(store_.count("SELECT image_count FROM sessions WHERE id = 12"), 1);
    {
        std::lock_guard lock(lines_mutex);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("stage=lr_export_master ms=") && l.ends_with(" lr_id=LR-MASTER");
        }));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("stage=source_acq_file ms=");
        }));
    }
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.master_reads, 1u);
    EXPECT_EQ(store_.app().work.batch.sent, 1u);
}

// What one photo's acquisition throws, an allocation that failed included, ends that photo's
// work alone: it is counted with its reason and the other photos are ingested.
TEST_F(LrcatScanEnd, AFailureOfOnePhotoIsCountedAndTheOthersGoOn) {
    testing_support::TempDir dir;
    std::uint64_t generation = 30;
    for (const test_support::ThrownFailure& c : test_support::kThrownFailures) {
        SCOPED_TRACE(c.name);
        // Each failure gets its own run and session id, the first being 31. The session rows are
        // not deleted between rounds, so reusing an id would insert it twice.
        ++generation;
        store_.sql("DELETE FROM images");
        store_.sql("DELETE FROM analysis_skips");
        store_.sql("INSERT INTO sessions (id, catalog, image_count) VALUES (?, 'cat', 0)",
                   {std::int64_t(generation)});
        set_batch(generation, server::BatchControl::run);
        server::LrcatScanContext ctx;
        ctx.state = store_.state();
        ctx.generation = generation;
        ctx.catalog = "cat";
        ctx.session_id = std::int64_t(generation);
        ctx.total = 3;
        // The three photos have the same kind of readable master file, so whatever sets LR-2 apart
        // comes from the hook below.
        for (int n = 1; n <= 3; ++n) {
            const auto master = dir / ("IMG_" + std::to_string(n) + ".jpg");
            testing_support::write_file(master, ingest_fixture::jpeg_of(1200, 800));
            auto photo = row(n, "LR-" + std::to_string(n));
            photo.path = master.string();
            ctx.selection.push_back(photo);
        }
        // The hook throws for LR-2 alone. It holds a reference to the current case, so it is
        // cleared as soon as the workers return and before any check can leave the loop.
        server::lrcat_acquire_photo_for_tests = [&](const lrcat::LrcatPhoto& photo) {
            if (photo.id_global == "LR-2") c.fail();
        };
        server::run_lrcat_workers(ctx);
        server::lrcat_acquire_photo_for_tests = {};

        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id IN ('LR-1', 'LR-3')"), 2);
        EXPECT_EQ(store_.count("SELECT COUNT(*) FROM images WHERE lr_id = 'LR-2'"), 0);
        auto skip = store_.sql("SELECT reason, detail FROM analysis_skips WHERE lr_id = 'LR-2'");
        ASSERT_EQ(skip.row_count(), 1u);
        EXPECT_EQ(skip.get_text(0, 0), c.reason);
        EXPECT_EQ(skip.get_text(0, 1), c.detail);
        // Done counts every photo that was dealt with, failed or not: two ingested and one skipped
        // make 3, and sent is 3 less the 1 skipped.
        EXPECT_EQ(ctx.done.load(), 3u);
        EXPECT_EQ(ctx.skipped.load(), 1u);
        // Released at the end of each round, before set_batch needs the lock for the next one.
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        EXPECT_EQ(batch.done, 3u);
        EXPECT_EQ(batch.skipped, 1u);
        EXPECT_EQ(batch.sent, 2u);
    }
}

TEST_F(LrcatScanEnd, DispatcherRunsAQueuedMetadataJob) {
    store_.sql("INSERT INTO catalogs (name, path, kind) VALUES ('lrsrc', '', 'lightroom')");
    // The source is registered as a Lightroom catalog with an empty path. The job is still taken
    // from the queue and run to its end, and is expected to finish as done with a halt reason.
    server::Metadata job{"lrsrc", "lightroom", {}};
    store_.state().enqueue_batch("metadata", "lrsrc", job);
    server::try_dispatch_next(store_.state());
    // The lock is taken anew for each poll and released in between, so the thread running the job
    // can update the batch.
    ASSERT_TRUE(testing_support::wait_until([&] {
        std::lock_guard lock(store_.app().work.batch_mutex);
        const auto& batch = store_.app().work.batch;
        return batch.kind == "metadata" && batch.status == server::BatchStatus::done;
    })) << "the metadata job did not end";
    std::lock_guard lock(store_.app().work.batch_mutex);
    EXPECT_EQ(store_.app().work.batch.halted, "not_a_local_source");
}

TEST(SourceCoverage, SecondWriteReplacesEveryCount) {
    server_tests::test_home();
    ingest_fixture::Store store;
    // The two calls share no count, so a value left over from the first would show. If the counts
    // were added up, the total would read 30 instead of 20.
    server::upsert_source_coverage(store.state(), "c", 10, 1, 2, 3, 4);
    server::upsert_source_coverage(store.state(), "c", 20, 5, 6, 7, 8);
    auto r = store.sql("SELECT total, rejected, out_of_scope, parse_failed, not_reached, "
                       "scanned_at FROM source_coverage WHERE catalog = 'c'");
    ASSERT_EQ(r.row_count(), 1u);
    EXPECT_EQ(r.get_int64(0, 0), 20);
    EXPECT_EQ(r.get_int64(0, 1), 5);
    EXPECT_EQ(r.get_int64(0, 2), 6);
    EXPECT_EQ(r.get_int64(0, 3), 7);
    EXPECT_EQ(r.get_int64(0, 4), 8);
    // The scan time is not an argument, so it must be filled in by the write itself. A null would
    // read as 0 here and fail the check.
    EXPECT_GT(r.get_int64(0, 5).value_or(0), 0);
}

} // namespace lrcat_scan_workers_test
