// One 500-photo snapshot page of the phone's change route (device guard, plan, photo rows,
// page JSON) against its statements run bare on one read connection, in the same run: the
// photo and detection statements, and the snapshot's page and count statements; prints both
// ratios.
#include "bench/bench_size.hpp"
#include "bench/route_vs_bare.hpp"
#include "bench/state_bed.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/mobile/sync_photos.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Starts a temporary state from the FILL statements, registers one device, then has each iteration
// time three parts in turn: the routed page request, the two row statements, and the two snapshot
// statements. Each part adds one sample to its own vector, and the medians of those vectors become
// the counters and the printed line. The request goes straight to the router, so no socket or HTTP
// parsing is in the page time. The statement texts and parameters are built once, before the loop,
// so the bare times hold little but lock, execution and result checks.
constexpr int PHOTOS = 500;

// 500 photos with two classified boxes each, sizes stored (no file is read for them).
const std::vector<std::string> FILL = {
    "INSERT INTO images (lr_id, lr_path, master_w, master_h, camera_make, focal_mm, lat, lon) "
    "SELECT 'fp:' || i, '/photos/' || i || '.jpg', 6000, 4000, 'Nikon', 400, 48.5, 2.25 "
    "FROM range(" + std::to_string(PHOTOS) + ") t(i)",
    "INSERT INTO detections (image_id, state, candidates, rtdetr_confidence, bbox_x, bbox_y, "
    "bbox_w, bbox_h) SELECT i.id, 'to_review', "
    "'[{\"label\":\"Pica pica\",\"confidence\":0.9},{\"label\":\"Corvus corax\",\"confidence\":0.1}]', "
    "0.9, 0.1, 0.1, 0.5, 0.5 FROM images i, range(2)",
};

void BM_PhoneSnapshotPage500(benchmark::State& state) {
    // The redirect covers the whole process and is not undone; stdout is untouched, so the summary
    // printed at the end still shows.
    std::freopen("/dev/null", "w", stderr); // the request log writes a line per request
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-phone-sync-bench", FILL)) {
        state.SkipWithError("no state");
        return;
    }
    server::AppState& app = *bed.created->state.app();
    // Declared outside the block because the request header needs it later, while the writer lock
    // ends with the block and is free again before the first request.
    std::string token;
    {
        auto guard = app.db.writer.lock();
        auto client = server::create_client(guard.conn(), "Bench", std::nullopt, 1);
        if (!client) {
            state.SkipWithError("no device");
            return;
        }
        // The client keeps the plain token for its Authorization header; the guard is given only
        // the hash with the client's id.
        token = client->token;
        // Known to the device guard as a pairing makes it known.
        app.mobile->remember_token(server::token_hash(token), client->id);
    }
    const server::Router router = server::mobile_router(bed.created->state);
    std::vector<db::Param> ids;
    // Yields fp:0 to fp:499, the same ids FILL makes, since its range(500) also stops at 499.
    for (int i = 0; i < PHOTOS; ++i) ids.emplace_back("fp:" + std::to_string(i));
    std::vector<db::Param> with_threshold = ids;
    // The threshold goes after the ids, so the detection statement gets 501 parameters and the
    // photo statement 500.
    with_threshold.emplace_back(0.5);
    const std::string photos_sql = server::photo_statement(ids.size());
    const std::string detections_sql = server::sync_detection_statement(ids.size());
    const std::string extract(server::extract_sql());
    // The extract condition is spliced in as text and brings one placeholder of its own, between
    // the id bound and the limit.
    const std::string snapshot_sql =
        "SELECT i.id, i.lr_id FROM images i WHERE i.id > ? AND " + extract + " ORDER BY i.id LIMIT ?";
    const std::string count_sql = "SELECT count(*) FROM images i WHERE " + extract;

    using Clock = std::chrono::steady_clock;
    std::vector<double> page_ms, bare_ms, snapshot_ms;
    for (auto _ : state) {
        // The clock starts before the request is built, so filling in its fields counts towards
        // the page time.
        auto started = Clock::now();
        server::Request request;
        request.method = "GET";
        request.target = "/v1/mobile/sync/changes?limit=500";
        request.path = "/v1/mobile/sync/changes";
        request.query = "limit=500";
        request.headers = {{"host", "127.0.0.1"}, {"authorization", "Bearer " + token}};
        auto answer = router.handle(request);
        page_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        // Checked after the sample is taken, so the search through the body costs the page
        // nothing. The last id stands for a full page.
        if (answer.status != 200 || answer.body.find("\"fp:499\"") == std::string::npos) {
            state.SkipWithError("the page did not carry the 500 photos");
            return;
        }
        started = Clock::now();
        {
            auto reader = app.db.read_pool.lock();
            auto photos = reader.conn().execute(photos_sql, ids);
            auto dets = reader.conn().execute(detections_sql, with_threshold);
            if (!photos || !dets || photos->row_count() != PHOTOS) {
                state.SkipWithError("bare statements failed");
                return;
            }
        }
        bare_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        started = Clock::now();
        {
            auto reader = app.db.read_pool.lock();
            // Parameters follow the placeholders from left to right: ids above 0, threshold 0.5,
            // at most 500 rows. The count takes the threshold alone.
            auto page_rows = reader.conn().execute(snapshot_sql, {0, 0.5, PHOTOS});
            auto count = reader.conn().execute(count_sql, {0.5});
            if (!page_rows || !count || page_rows->row_count() != PHOTOS) {
                state.SkipWithError("bare snapshot statements failed");
                return;
            }
        }
        snapshot_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    const double page = bench_bed::median(page_ms);
    const double bare = bench_bed::median(bare_ms);
    const double snapshot = bench_bed::median(snapshot_ms);
    state.counters["page_median_ms"] = page;
    state.counters["rows_bare_median_ms"] = bare;
    // A zero median gives a ratio of 0 instead of a division by zero.
    state.counters["page_over_rows_bare"] = bare > 0 ? page / bare : 0;
    state.counters["snapshot_bare_median_ms"] = snapshot;
    state.counters["page_over_snapshot_bare"] = snapshot > 0 ? page / snapshot : 0;
    std::printf("phone snapshot page of %d photos: %.2f ms; photo and detection statements bare "
                "%.2f ms (ratio %.2f); snapshot and count statements bare %.2f ms (ratio %.2f)\n",
                PHOTOS, page, bare, bare > 0 ? page / bare : 0, snapshot,
                snapshot > 0 ? page / snapshot : 0);
}

// The library's own time column spans all three parts of an iteration; the page alone is in
// page_median_ms.
BENCHMARK(BM_PhoneSnapshotPage500)->Iterations(bench_bed::runs(20))->Unit(benchmark::kMillisecond);

} // namespace
