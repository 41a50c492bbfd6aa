// The road of one photo through the running server: multipart POST "/identify" in, rows,
// thumbnail and journal out. 200 distinct 2048x1365 JPEGs the stand-in detector boxes are posted
// one at a time, each timed to its "analysis_done" change. In the same run, per file:
//   reference     = TurboJPEG scaled decode (short side kept >= 800) + one DuckDB transaction
//                   inserting its images, detections and changes rows;
//   model compute = one detector run and one encoder run per box on the same pixels.
// "ratio" is (road - model compute) / reference (goal <= 1.2); "ratio_full_decode" uses a
// full-size decode as the reference. The 8-client run reports photos/s and the p50/p95 of the
// answer and of answer -> "analysis_done".
#include "bench/bench_size.hpp"
#include "bench/served_bed.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/bioclip/engine.hpp"
#include "core/database/database_migrations.hpp"
#include "core/database/row_writers.hpp"
#include "core/db/database_handles.hpp"
#include "core/db/transaction.hpp"
#include "core/inference/detector.hpp"
#include "core/inference/jpeg.hpp"
#include "core/journal/journal.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Times a photo's way through the served program and sets it beside direct decoding, database
// writes and model runs. Both benchmarks share one fixture holding the server, the generated JPEGs
// and the id counter. For each photo a client subscribes to the journal, posts the image and waits
// until the read pool shows its final change row. The one-at-a-time benchmark then repeats the
// model work and two reference variants on the same JPEG, while the other lets several threads
// draw photos from a shared counter.
constexpr std::uint32_t kWidth = 2048;
constexpr std::uint32_t kHeight = 1365;
const std::size_t kPhotos = bench_bed::sized<std::size_t>(200, 16);
const std::size_t kIndexRows = bench_bed::sized<std::size_t>(1000, 100);
constexpr int kClients = 8;
// Used both in the Content-Type header and between the parts of the body. The two must agree, or
// the receiver can't find the parts.
constexpr std::string_view kBoundary = "wrenloBenchBoundary";

using Clock = std::chrono::steady_clock;

// The default for the second argument is evaluated at each call, so the one-argument form measures
// up to the moment of the call.
double road_ms(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

/// A red-dominant photo (the stand-in detector boxes red) with its own texture and tint.
std::string road_jpeg(std::size_t seed) {
    const auto jpeg = bench_bed::red_photo_jpeg(seed, kWidth, kHeight, 90, 1u);
    return std::string(jpeg.begin(), jpeg.end());
}

// Two parts, the id and the file, each with its headers closed by an empty line, then the
// delimiter with two trailing dashes that ends the body. The JPEG is appended as a string with its
// own length, so zero bytes in it don't cut it short.
std::string road_body(const std::string& lr_id, const std::string& jpeg) {
    std::string body;
    body += "--" + std::string(kBoundary) +
            "\r\nContent-Disposition: form-data; name=\"lr_id\"\r\n\r\n" + lr_id + "\r\n";
    body += "--" + std::string(kBoundary) +
            "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"p.jpg\"\r\n"
            "Content-Type: image/jpeg\r\n\r\n";
    body += jpeg;
    body += "\r\n--" + std::string(kBoundary) + "--\r\n";
    return body;
}

// When the bed reports an error the constructor returns early and leaves the remaining members
// unfilled, so each benchmark checks bed.error before using anything else.
struct RoadFixture {
    bench_bed::ServedBed bed{"wrenlo-identify-road-bench", kIndexRows};
    std::vector<std::string> jpegs;
    inference::Detector detector;
    std::shared_ptr<bioclip::BioclipEngine> engine;
    // Session row that the reference inserts refer to, made once so that its cost stays out of the
    // timed part.
    std::int64_t bare_session = 0;
    // Atomic because the client threads draw ids at the same time. It isn't reset between
    // benchmarks: analysis_done() searches by id alone, and a repeated one would match an earlier
    // photo's row.
    std::atomic<std::uint64_t> serial{0};

    RoadFixture() {
        if (!bed.error.empty()) return;
        detector = bed.models.detector;
        engine = bed.models.engine;
        for (std::size_t i = 0; i < kPhotos; ++i)
            jpegs.push_back(road_jpeg(i));
        auto guard = app().db.writer.lock();
        auto made = database_migrations::insert_session(guard.conn(), "Bench");
        if (!made) std::abort();
        bare_session = *made;
    }
    server::AppState& app() { return bed.app(); }
    std::string next_id(const char* kind) {
        return std::string(kind) + "-" + std::to_string(serial.fetch_add(1));
    }

    test_http::Answer post(const std::string& lr_id, const std::string& jpeg) const {
        return test_http::fetch(
            bed.port, "POST", "/identify",
            {{"Content-Type", "multipart/form-data; boundary=" + std::string(kBoundary)},
             {"Authorization", "Bearer " + bed.token}},
            road_body(lr_id, jpeg));
    }

    /// Read through the app's read pool, which sees committed rows: a poll on the writer would
    /// queue with the very writes it times.
    bool analysis_done(const std::string& lr_id) {
        auto reader = app().db.read_pool.lock();
        auto r = reader.conn().execute_kept(
            "SELECT COUNT(*) FROM changes WHERE kind = 'analysis_done' AND lr_id = ?", {lr_id});
        // A failed query counts as "not yet", so wait_done() simply asks again until its limit.
        return r && r->row_count() > 0 && r->get_int64(0, 0).value_or(0) > 0;
    }

    /// Waits (at most 60 s) for the photo's "analysis_done", asking after each journal wake-up
    /// (the subscription counts those sent before the wait) and, should one be missed, every
    /// half second: a poll on a short timer would read beside the very writes it times.
    bool wait_done(const std::string& lr_id, journal::Subscription& sub) {
        // The limit is tested before each wait, so the last round can run up to half a second past
        // it. A wake-up may belong to another photo, which is why the table is asked each time
        // instead of trusting the wake-up.
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit) {
            sub.wait_for(std::chrono::milliseconds(500));
            if (analysis_done(lr_id)) return true;
        }
        return false;
    }
};

// Built on the first call, which both benchmarks make before their loop, so starting the server
// and generating the photos aren't timed.
RoadFixture& road_fixture() {
    static RoadFixture f;
    return f;
}

/// TurboJPEG decode at the smallest scale keeping the short side >= 800 (full size when `full`).
bool road_bare_decode(const std::string& jpeg, bool full, std::vector<std::uint8_t>& out,
                      int& w, int& h) {
    tjhandle tj = tjInitDecompress();
    int width = 0, height = 0, sub = 0, space = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    // Only the header is read here, to learn the full size from which the scale is chosen. A
    // nonzero return means failure, and the handle is destroyed on this path too.
    if (tjDecompressHeader3(tj, data, (unsigned long)jpeg.size(), &width, &height, &sub, &space)) {
        tjDestroy(tj);
        return false;
    }
    w = width;
    h = height;
    if (!full) {
        int count = 0;
        tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; i < count; ++i) {
            const int sw = TJSCALED(width, factors[i]);
            const int sh = TJSCALED(height, factors[i]);
            // The search starts from the full size and accepts only smaller areas, so enlarging
            // factors are never taken and a photo whose short side is below 800 keeps its size.
            // For 2048x1365, 5/8 gives 1280x854 and passes, while 1/2 gives 1024x683 and is
            // refused.
            if (std::min(sw, sh) >= 800 && sw * sh < w * h) {
                w = sw;
                h = sh;
            }
        }
    }
    // Four bytes per RGBA pixel: 1280x854 needs 4,372,480. The cast comes first so that the whole
    // product is computed as size_t. The pitch of 0 below means rows without padding.
    out.resize(std::size_t(w) * h * 4);
    const bool ok = tjDecompress2(tj, data, (unsigned long)jpeg.size(), out.data(), w, 0, h,
                                  TJPF_RGBA, TJFLAG_FASTDCT) == 0;
    tjDestroy(tj);
    return ok;
}

/// The photo's rows in one bare transaction: images row, its boxes, its journal rows.
bool road_bare_rows(RoadFixture& f, const std::vector<inference::Detection>& boxes) {
    // Each call draws its own id, so the scaled and the full-size reference can both insert rows
    // for the same photo.
    const std::string lr_id = f.next_id("bare");
    auto guard = f.app().db.writer.lock();
    auto tx = db::Transaction::begin(guard.conn());
    if (!tx) return false;
    // Goes through the connection on which the transaction was begun, so this row is part of it. A
    // failing step returns before the commit on the last line.
    auto id = database_migrations::insert_image(guard.conn(), lr_id, f.bare_session, std::nullopt,
                                                std::nullopt, "Bench", std::nullopt, "thumb.jpg");
    if (!id) return false;
    // Without boxes the VALUES list would be empty and the SQL invalid, so the statement is
    // skipped. The image and change rows are still written.
    if (!boxes.empty()) {
        std::string sql = "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, "
                          "bbox_h, animal_class, state, candidates, rtdetr_confidence) VALUES ";
        std::vector<db::Param> params;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            const auto& d = boxes[i];
            // One group of eight placeholders per box, so three boxes make a single statement with
            // 24 parameters.
            sql += i ? ",(?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', ?)"
                     : "(?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', ?)";
            // Must follow the order of the column list, in which state and candidates are
            // literals. Corners become origin and size: x1 = 10 and x2 = 60 are stored as x 10 and
            // width 50.
            params.insert(params.end(), {*id, f.bare_session, double(d.x1), double(d.y1),
                                         double(d.x2 - d.x1), double(d.y2 - d.y1), d.class_name,
                                         double(d.confidence)});
        }
        if (!tx->execute(sql, params)) return false;
    }
    if (!tx->execute("INSERT INTO changes (lr_id, kind) VALUES (?, 'detections_changed'), (?, "
                     "'analysis_done')",
                     {lr_id, lr_id}))
        return false;
    return tx->commit().has_value();
}

// Picks the nearest rank, without interpolation: for 200 values and p = 0.95, 0.95 * 199 + 0.5 =
// 189.55, so index 189. The vector is taken by value, which leaves the caller's order untouched.
// An empty one gives 0.
double road_percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5))];
}

void BM_IdentifyRoadOnePhotoAtATime(benchmark::State& state) {
    auto& f = road_fixture();
    if (!f.bed.error.empty()) return state.SkipWithError(f.bed.error.c_str());
    double road = 0, reference = 0, reference_full = 0, models = 0;
    std::size_t photos = 0, boxes_total = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < kPhotos; ++i) {
            const std::string& jpeg = f.jpegs[i];
            const std::string lr_id = f.next_id("road");
            // Subscribed before the post, so a change sent while the answer is still on its way is
            // counted. Otherwise the wait could sleep through it until the half-second timeout and
            // inflate the time.
            auto sub = journal::subscribe();
            const auto start = Clock::now();
            auto answer = f.post(lr_id, jpeg);
            if (!answer.ok || answer.status != 200)
                return state.SkipWithError("the identify answer failed");
            if (!f.wait_done(lr_id, sub)) return state.SkipWithError("no analysis_done in 60 s");
            road += road_ms(start);

            // Model compute on this photo: one detector run, one encoder run per box.
            auto decoded = inference::decode_jpeg_bytes(
                {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()});
            if (!decoded) return state.SkipWithError("decode failed");
            // Started after the decode, so that only model time is later subtracted from the road.
            // The road's own decoding stays in the numerator, to be compared with the decoding in
            // the reference.
            auto m0 = Clock::now();
            auto found = inference::run_rtdetr_sync(f.detector, decoded->pixels, decoded->width,
                                                    decoded->height);
            if (!found) return state.SkipWithError(found.error().message.c_str());
            for (const auto& box : *found)
                (void)f.engine->classify_sync_unfiltered(decoded->pixels, decoded->width,
                                                         decoded->height, box, 5);
            models += road_ms(m0);
            boxes_total += found->size();

            std::vector<std::uint8_t> pixels;
            int w = 0, h = 0;
            auto r0 = Clock::now();
            // Inserts the boxes found by the direct detector run just above, so the reference
            // writes one detection row for each of them. The buffer's resize falls within the
            // timed part.
            if (!road_bare_decode(jpeg, false, pixels, w, h) || !road_bare_rows(f, *found))
                return state.SkipWithError("reference failed");
            reference += road_ms(r0);
            auto r1 = Clock::now();
            if (!road_bare_decode(jpeg, true, pixels, w, h) || !road_bare_rows(f, *found))
                return state.SkipWithError("full reference failed");
            reference_full += road_ms(r1);
            ++photos;
        }
    }
    const double n = double(std::max<std::size_t>(photos, 1));
    state.counters["road_ms"] = road / n;
    state.counters["model_ms"] = models / n;
    state.counters["reference_ms"] = reference / n;
    state.counters["reference_full_ms"] = reference_full / n;
    // Computed from the sums, so slow photos weigh more than in a mean of single ratios. With 60
    // ms of road, 40 of models and 20 of reference per photo it is (60 - 40) / 20 = 1.0.
    state.counters["ratio"] = reference > 0 ? (road - models) / reference : 0.0;
    state.counters["ratio_full_decode"] = reference_full > 0 ? (road - models) / reference_full : 0.0;
    state.counters["boxes_per_photo"] = double(boxes_total) / n;
    state.SetLabel("200 distinct 2048x1365 JPEGs, one at a time, to analysis_done");
}
// One iteration is a full pass over the photos, so the count is set here instead of being searched
// for by the library. Real time is used because the main thread mostly waits for the server.
BENCHMARK(BM_IdentifyRoadOnePhotoAtATime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench_bed::runs(1));

void BM_IdentifyRoadEightClients(benchmark::State& state) {
    auto& f = road_fixture();
    if (!f.bed.error.empty()) return state.SkipWithError(f.bed.error.c_str());
    std::vector<double> answers, to_done;
    std::mutex mutex;
    std::atomic<bool> failed{false};
    double wall = 0;
    for (auto _ : state) {
        // Shared by the clients of one iteration. Each increment hands out one index, so no photo
        // is posted twice in a pass, and a client ends when it draws an index of kPhotos or more.
        std::atomic<std::size_t> next{0};
        const auto start = Clock::now();
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&] {
                for (std::size_t i = next++; i < kPhotos; i = next++) {
                    const std::string lr_id = f.next_id("road8");
                    auto sub = journal::subscribe();
                    const auto t0 = Clock::now();
                    auto answer = f.post(lr_id, f.jpegs[i]);
                    const auto t1 = Clock::now();
                    // The order matters: the wait starts only after a good answer, so a refused
                    // photo doesn't cost a minute. The failing client stops, the others carry on,
                    // and the flag is examined once all have been joined.
                    if (!answer.ok || answer.status != 200 || !f.wait_done(lr_id, sub)) {
                        failed = true;
                        return;
                    }
                    std::lock_guard lock(mutex);
                    // Splits the time at the answer: this is post to answer, the next line answer
                    // to the visible final change.
                    answers.push_back(road_ms(t0, t1));
                    to_done.push_back(road_ms(t1));
                }
            });
        for (auto& c : clients)
            c.join();
        // Runs from before the threads start until the last is joined, and so includes the waits
        // for the final change. The rate thus counts finished photos: 200 in 4,000 ms are 50 per
        // second.
        wall += road_ms(start);
    }
    if (failed) return state.SkipWithError("a photo failed");
    state.counters["photos_per_s"] = wall > 0 ? double(answers.size()) * 1000.0 / wall : 0.0;
    state.counters["answer_p50_ms"] = road_percentile(answers, 0.50);
    state.counters["answer_p95_ms"] = road_percentile(answers, 0.95);
    state.counters["done_p50_ms"] = road_percentile(to_done, 0.50);
    state.counters["done_p95_ms"] = road_percentile(to_done, 0.95);
    state.SetLabel("8 clients, 200 photos");
}
BENCHMARK(BM_IdentifyRoadEightClients)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench_bed::runs(1));

} // namespace
