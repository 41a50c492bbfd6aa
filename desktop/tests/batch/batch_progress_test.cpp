// The status and progress routes of the batch, and the analysed-photo count.
#include "desktop/lightroom/analyzed_count.hpp"
#include "desktop/batch/batch_state.hpp"
#include "desktop/tests/batch/batch_fixture.hpp"

#include <gtest/gtest.h>

namespace batch_progress_test {

using namespace server;
using batch_fixture::Server;

/// `n` photos of `catalog` in the images table.
void add_images(db::Connection& conn, const std::string& catalog, int n, int first_id) {
    // DuckDB's range leaves out its upper bound, so first_id + n gives exactly n rows: n = 300
    // from 5000 makes ids 5000 to 5299, with lr_id 'lr5000' to 'lr5299'.
    auto done = conn.execute(
        "INSERT INTO images (id, lr_id, catalog) SELECT i, 'lr' || i::VARCHAR, ? FROM range(?, ?) "
        "t(i)",
        {catalog, static_cast<std::int64_t>(first_id), static_cast<std::int64_t>(first_id + n)});
    // ASSERT_TRUE returns from this helper alone; a failed insert is reported, but the calling
    // test goes on with too few photos.
    ASSERT_TRUE(done) << done.error().message;
}

// Replaces the whole batch state under the server's accessor, so nothing set by an earlier step of
// the same test (scanned, recycling_lr, analyzed_at_start) leaks into the next one.
void lr_batch(Server& server, BatchStatus status, std::uint64_t total, std::uint64_t done) {
    server.batch([&](BatchState& b) {
        // The reset has to come before the assignments, otherwise it would wipe them.
        b = BatchState{};
        b.status = status;
        b.kind = "lr";
        b.total = total;
        b.done = done;
    });
}

TEST(BatchRoutes, FreshStateAndProcessedIds) {
    Server server;
    nlohmann::json batch = Server::body_of(server.get("/batch"));
    // Pins the number of fields in the status JSON. Adding or removing one fails here and means
    // this number must change as well.
    EXPECT_EQ(batch.size(), 26u);
    EXPECT_EQ(batch["status"], "idle");
    EXPECT_EQ(batch["control"], "run");
    EXPECT_EQ(batch["active"], false);
    EXPECT_TRUE(batch["chain"].is_null());
    // The body is compared as text, so the key order and the empty array (not null) are part of
    // what is checked.
    EXPECT_EQ(server.get("/batch/processed-ids").body, R"({"count":0,"ids":[]})");
    server.batch([](BatchState& b) { b.processed_ids = {"a", "b"}; });
    EXPECT_EQ(Server::body_of(server.get("/batch/processed-ids"))["count"], 2);
}

TEST(BatchRoutes, ScanProgressOnlyForARunningLrBatchWithoutTotal) {
    Server server;
    // A total of 0 means the number of photos is not known yet, the one situation here in which
    // scan progress is stored.
    lr_batch(server, BatchStatus::running, 0, 0);
    EXPECT_EQ(server.post("/batch/scan-progress?scanned=120&total=5000").body, R"({"ok":true})");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.scanned; }), 120u);
    EXPECT_EQ(server.batch([](BatchState& b) { return b.scan_total; }), 5000u);
    // Compared with 0 and not with a fixed value, so the test does not depend on the moment it
    // runs.
    EXPECT_GT(server.batch([](BatchState& b) { return b.lr_progress_at; }), 0u);
    // Once a total is known the scan counters freeze: the next post offers 130 and scanned stays
    // at 120.
    server.batch([](BatchState& b) { b.total = 4800; });
    server.post("/batch/scan-progress?scanned=130&total=5000");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.scanned; }), 120u);
    // The total is back to 0 here, so the paused status alone explains why 130 is not stored and
    // scanned stays 0.
    lr_batch(server, BatchStatus::paused, 0, 0);
    server.post("/batch/scan-progress?scanned=130&total=5000");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.scanned; }), 0u);
}

TEST(BatchRoutes, ProgressKeepsTotalAndDoneFromGoingBack) {
    Server server;
    lr_batch(server, BatchStatus::running, 50, 12);
    // Starting from 50 and 12, a total of 0 and a done of 10 are both lower and are dropped, while
    // sent takes the posted 9. The missing skipped is accepted and reads as 0.
    EXPECT_EQ(server.post("/batch/progress?total=0&done=10&sent=9").body, R"({"ok":true})");
    server.batch([](BatchState& b) {
        EXPECT_EQ(b.total, 50u);
        EXPECT_EQ(b.done, 12u);
        EXPECT_EQ(b.sent, 9u);
        EXPECT_EQ(b.skipped, 0u);
    });
    server.post("/batch/progress?total=60&done=20&skipped=2");
    server.batch([](BatchState& b) {
        EXPECT_EQ(b.total, 60u);
        EXPECT_EQ(b.done, 20u);
        // This post left sent out, and the 9 stored before falls back to 0. Unlike total and done,
        // sent is overwritten on every accepted post, so a client has to repeat it.
        EXPECT_EQ(b.sent, 0u);
        EXPECT_EQ(b.skipped, 2u);
    });
    // The figures posted next are higher than the stored ones, so the finished status is what
    // keeps them out, not the rule against going back.
    lr_batch(server, BatchStatus::done, 50, 12);
    server.post("/batch/progress?total=70&done=30");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.total; }), 50u);
}

TEST(BatchRoutes, QueryRejections) {
    Server server;
    // In order: done missing, done negative, total not a number, scan total missing. So total and
    // done are required, while sent and skipped may be left out, as the test above shows.
    for (const char* target :
         {"/batch/progress?total=5", "/batch/progress?total=5&done=-1",
          "/batch/progress?total=x&done=1", "/batch/scan-progress?scanned=1"}) {
        Response r = server.post(target);
        EXPECT_EQ(r.status, 400) << target;
        // Checks the start of the message alone; the detail after it may differ from one target to
        // the next.
        EXPECT_TRUE(r.body.starts_with("Failed to deserialize query string")) << r.body;
    }
}

TEST(BatchRoutes, DoneTakesTheGrowthOfStoredPhotosWithoutATotal) {
    Server server([](db::Connection& conn) { add_images(conn, "Main", 110, 1); });
    lr_batch(server, BatchStatus::running, 0, 3);
    // With no total, done becomes the stored photos minus this starting count: 110 - 100 = 10,
    // which replaces the 3 reported during the run.
    server.batch([](BatchState& b) { b.analyzed_at_start = 100; });
    EXPECT_EQ(server.post("/batch/done").body, R"({"ok":true})");
    server.batch([](BatchState& b) {
        EXPECT_EQ(b.status, BatchStatus::done);
        EXPECT_EQ(b.control, BatchControl::run);
        EXPECT_EQ(b.done, 10u);
    });
    // The "10/0" shows that the computed count goes into done and that the total is left at 0.
    EXPECT_NE(server_tests::log_text().find("BATCH DONE (lr) — done 10/0, master_reads=0"),
              std::string::npos);

    // With a known total the route sets done to that total, 40, and the count of stored photos
    // plays no part.
    lr_batch(server, BatchStatus::running, 40, 3);
    server.post("/batch/done");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.done; }), 40u);

    // A late done call must not turn a cancelled batch into a finished one, nor raise its done
    // from 3 to 40.
    lr_batch(server, BatchStatus::cancelled, 40, 3);
    server.post("/batch/done");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::cancelled);
    EXPECT_EQ(server.batch([](BatchState& b) { return b.done; }), 3u);
}

TEST(BatchRoutes, DoneIgnoredDuringARestartAndForOtherKinds) {
    Server server;
    lr_batch(server, BatchStatus::running, 40, 3);
    // While this flag is set, the done call is taken as part of the restart: the reply is still ok
    // but says it was ignored, and the batch keeps running.
    server.batch([](BatchState& b) { b.recycling_lr = true; });
    EXPECT_EQ(server.post("/batch/done").body, R"({"ignored":"lr restart in progress","ok":true})");
    EXPECT_EQ(server.batch([](BatchState& b) { return b.status; }), BatchStatus::running);

    // Replacing the whole state also clears recycling_lr, so what stops the second call is the
    // kind "folder". Here the reply is a plain ok without the "ignored" field.
    server.batch([](BatchState& b) {
        b = BatchState{};
        b.status = BatchStatus::running;
        b.kind = "folder";
        b.total = 9;
    });
    EXPECT_EQ(server.post("/batch/done").body, R"({"ok":true})");
    server.batch([](BatchState& b) {
        EXPECT_EQ(b.status, BatchStatus::running);
        EXPECT_EQ(b.done, 0u);
    });
}

TEST(BatchRoutes, ProcessingDoneClearsTheProgressRecord) {
    Server server;
    // The record is filled first, so that the zeros and the empty current below come from the
    // route and not from an untouched record.
    server.app().processing_progress.with(
        [](ProcessingProgress& p) { p.advance(4, 9, "a.nef", 1234); });
    EXPECT_EQ(server.post("/processing/done").body, R"({"ok":true})");
    const ProcessingProgress p = server.app().processing_progress.get();
    EXPECT_EQ(p.index, 0u);
    EXPECT_EQ(p.total, 0u);
    EXPECT_FALSE(p.current);
}

TEST(AnalyzedCount, CountsTheReportedCatalogOrEverything) {
    Server server([](db::Connection& conn) {
        add_images(conn, "Main", 1200, 1);
        add_images(conn, "Other", 300, 5000);
    });
    // No catalog has been reported yet, so both are counted: 1200 + 300 = 1500.
    EXPECT_EQ(analyzed_count_active(server.state()), 1500u);
    server.app().lr_open_catalog.set("Main");
    EXPECT_EQ(analyzed_count_active(server.state()), 1200u);
}

TEST(AnalyzedCount, UnreadableDatabaseCountsZero) {
    // A database without the photo tables.
    testing_support::TempDir dir;
    // The temporary directory is declared before the database and the state, so it is destroyed
    // after them and the file's folder outlives its users.
    auto database = db::Database::open(dir.path() / "empty.duckdb");
    ASSERT_TRUE(database) << database.error().message;
    auto conn = db::Connection::connect(*database);
    ASSERT_TRUE(conn) << conn.error().message;
    // The connection is moved into the handles here and must not be used afterwards.
    auto handles = db::build_database_handles(std::move(*conn));
    ASSERT_TRUE(handles) << handles.error().message;
    CreateArgs args{std::move(*handles), std::nullopt, dir.path() / "thumbnails", {}, {}, {}};
    // Answers "not set" for every variable, so the environment of the machine running the test
    // cannot change the state being created.
    args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    CreatedState created = ServerState::create(std::move(args));
    // The count returns a plain number, so a failed query shows up as 0 and cannot be told from an
    // empty catalog. The same holds below once a catalog is named and the query has a filter.
    EXPECT_EQ(analyzed_count_active(created.state), 0u);
    created.state.app()->lr_open_catalog.set("Main");
    EXPECT_EQ(analyzed_count_active(created.state), 0u);
}

} // namespace batch_progress_test
