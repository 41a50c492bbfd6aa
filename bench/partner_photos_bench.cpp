// GET "/v1/photos?ids=" with 200 ids through the route table over a generated library of 2,000
// photos with 3 detections each; beside it, in the same run, on one read connection for the same
// photos: a photo-by-photo read (four statements each, as documents were once read) and the bare
// read the goal is set against, two plain statements for the photos' rows and their detections.
// Reports the medians and the route's ratio to each.
#include "bench/bench_size.hpp"
#include "bench/state_bed.hpp"
#include "core/db/duckdb_connection.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/v1/photo_doc.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Must not fall below LISTED: the listing steps through the library by PHOTOS / LISTED, and a step
// of 0 would ask for the same photo 200 times.
const int PHOTOS = bench_bed::sized(2000, 200);
constexpr int LISTED = 200;

// Built during static initialisation from PHOTOS, which must therefore stay defined above it.
// DuckDB's range leaves out its end, so range(1, PHOTOS + 1) gives ids 1 to PHOTOS. Detections are
// dealt round by i % PHOTOS: with 2,000 photos, rows 0, 2000 and 4000 all go to photo 1, which
// makes three each. Every seventh row is rejected, so the visibility filter has something to drop.
const std::vector<std::string> FILL = {
    "INSERT INTO images (id, lr_id, catalog, rev, lr_path, lat, lon) SELECT i, 'p:' || i, 'Bench', "
    "i % 5, '/photos/' || i || '.nef', 45.5, 6.25 FROM range(1, " +
        std::to_string(PHOTOS + 1) + ") t(i)",
    "INSERT INTO detections (image_id, state, candidates, rtdetr_confidence, bbox_x, bbox_y, "
    "bbox_w, bbox_h, created_at) SELECT 1 + (i % " +
        std::to_string(PHOTOS) +
        "), CASE WHEN i % 7 = 0 THEN 'rejected' ELSE 'to_review' END, "
        "'[{\"label\":\"Parus major\",\"confidence\":0.8,\"commonName\":\"Great Tit\"}]', 0.9, "
        "0.1, 0.2, 0.3, 0.4, TIMESTAMP '2025-01-01 00:00:00' FROM range(0, " +
        std::to_string(PHOTOS * 3) + ") t(i)",
    "INSERT INTO image_render_sigs (lr_id, kind, sig) SELECT 'p:' || i, 'host', 'sig' || i FROM "
    "range(1, " +
        std::to_string(PHOTOS + 1) + ") t(i)",
};

// Takes a copy because it sorts. An even count gives the upper of the two middle values: index 2
// of 4. An empty list gives 0, which the ratios below test for.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Each iteration times three reads of the same 200 photos, one after the other, so that a change
// in the machine's load falls on all of them. The route is called through the router in process,
// with no socket in its time.
void BM_PhotoListingVsBareQueries(benchmark::State& state) {
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-partner-photos", FILL)) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    server::Router router = server::build_router(bed.state());
    std::vector<std::string> ids;
    std::string target = "/v1/photos?ids=";
    for (int i = 0; i < LISTED; ++i) {
        // Spreads the ids over the whole library instead of taking neighbours: with 2,000 photos
        // the step is 10, giving p:1, p:11 and so on up to p:1991.
        ids.push_back("p:" + std::to_string(1 + i * (PHOTOS / LISTED)));
        target += (i ? "," : "") + ids.back();
    }
    const std::string token = server::token(bed.dir / "app-support");
    server::AppState& app = bed.app();
    // The LEFT JOIN keeps a photo whose catalog has no row in catalogs. Where analyzed_at is null,
    // the subquery supplies the time of the photo's newest detection.
    const std::string image_sql =
        "SELECT i.lr_id, i.catalog, c.kind, COALESCE(i.rev, 0), i.lr_path, "
        "strftime(i.captured_at, '%Y-%m-%dT%H:%M:%S'), strftime(COALESCE(i.analyzed_at, (SELECT "
        "max(d.created_at) FROM detections d WHERE d.image_id = i.id)), '%Y-%m-%dT%H:%M:%S'), "
        "i.lat, i.lon, COALESCE(i.location_manual, FALSE), i.location_accuracy_m, i.country, "
        "i.country_code, i.location, i.frame_basis, i.frame_edited, i.frame_w, i.frame_h, "
        "i.frame_geometry FROM images i LEFT JOIN catalogs c ON c.name = i.catalog WHERE "
        "i.lr_id = ?";
    // The two plain statements: the photos' rows, and their detections.
    std::string in;
    // One bind for each placeholder in the IN list, in the same order. Both plain statements hold
    // that list once, so they share these binds.
    std::vector<db::Param> id_binds;
    for (const auto& id : ids) {
        in += in.empty() ? "?" : ", ?";
        id_binds.emplace_back(id);
    }
    const std::string plain_images = "SELECT * FROM images WHERE lr_id IN (" + in + ")";
    const std::string plain_detections = "SELECT d.* FROM detections d JOIN images i ON i.id = "
                                         "d.image_id WHERE i.lr_id IN (" +
                                         in + ")";
    // An empty list '[]' in candidates_geo counts as absent and falls back to candidates. The
    // visibility fragment brings a placeholder of its own, which is why two values are bound when
    // this runs.
    const std::string det_sql =
        "SELECT d.id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, d.state, d.validated_species, "
        "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), d.rtdetr_confidence, "
        "d.focus_score, d.focus_label, d.aesthetics_score, d.manual, d.created_at FROM detections "
        "d JOIN images i ON i.id = d.image_id WHERE i.lr_id = ? AND " +
        std::string(server::visible_detection_sql()) + " ORDER BY d.id";

    // In order: the route, the photo-by-photo read, and the two plain statements.
    std::vector<double> route_ms, bare_ms, plain_ms;
    for (auto _ : state) {
        server::Request request;
        request.method = "GET";
        request.target = target;
        // No HTTP parser stands in front of the router here, so path and query are filled in by
        // hand and must agree with target.
        request.path = "/v1/photos";
        request.query = target.substr(target.find('?') + 1);
        request.headers = {{"host", "127.0.0.1:3947"}, {"authorization", "Bearer " + token}};
        auto started = Clock::now();
        server::Response answer = router.handle(request);
        route_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        // An error answer would be quick and pass for a good time, so the benchmark ends instead.
        if (answer.status != 200) {
            state.SkipWithError("the route failed");
            return;
        }

        started = Clock::now();
        {
            // Taking the connection is inside the timing. It is then held for all 200 photos, 800
            // statements in all, and released at the end of the block before the next read asks
            // for one.
            auto reader = app.db.read_pool.lock();
            for (const auto& id : ids) {
                benchmark::DoNotOptimize(reader->execute(image_sql, {id}));
                // 0.5 fills the placeholder inside the visibility fragment.
                benchmark::DoNotOptimize(reader->execute(det_sql, {id, 0.5}));
                benchmark::DoNotOptimize(reader->execute(
                    "SELECT kind, sig FROM image_render_sigs WHERE lr_id = ?", {id}));
                benchmark::DoNotOptimize(
                    reader->execute("SELECT app, ref FROM external_refs WHERE lr_id = ?", {id}));
            }
        }
        bare_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());

        started = Clock::now();
        {
            auto reader = app.db.read_pool.lock();
            // The same photos in two round trips to the database instead of 800.
            benchmark::DoNotOptimize(reader->execute(plain_images, id_binds));
            benchmark::DoNotOptimize(reader->execute(plain_detections, id_binds));
        }
        plain_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    // Medians keep one slow pass from shifting the result. The time the library prints spans all
    // three reads together, so the comparison is in these counters.
    state.counters["route_median_ms"] = median(route_ms);
    state.counters["bare_median_ms"] = median(bare_ms);
    state.counters["route_over_bare"] =
        median(bare_ms) > 0 ? median(route_ms) / median(bare_ms) : 0;
    // A route median of 12 ms against 4 ms here gives route_over_two_statements = 3.
    state.counters["two_statements_median_ms"] = median(plain_ms);
    state.counters["route_over_two_statements"] =
        median(plain_ms) > 0 ? median(route_ms) / median(plain_ms) : 0;
}
BENCHMARK(BM_PhotoListingVsBareQueries)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(15));

} // namespace
