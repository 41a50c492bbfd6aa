// The identify task's persist stage (thumbnail from the kept pixels, session, images row, five
// boxes, frame and journal in one transaction) for a 1600x1067 photo, four photos at once, beside
// a bare transaction that writes the same rows on the same store in the same run. "ratio" is the
// persist stage's time over the bare transaction's; "db_wait_ms" is the mean wait for the writer
// that the persist stage reports to the performance aggregates.
#include "core/common/pixel_bytes.hpp"
#include "core/database/database_migrations.hpp"
#include "core/database/row_writers.hpp"
#include "core/db/database_handles.hpp"
#include "core/db/transaction.hpp"
#include "core/journal/journal.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/ingest/persist_identify.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

namespace {

// One photo is 1600 * 1067 * 4 = 6,828,800 bytes of RGBA. These sizes must match the buffer, since
// the encoder and the persist stage get the pixels and the dimensions separately.
constexpr std::uint32_t kWidth = 1600;
constexpr std::uint32_t kHeight = 1067;
constexpr int kAtOnce = 4;

/// A gradient, so the thumbnail encoder has real work.
common::PixelBytes bench_rgba() {
    common::PixelBytes pixels(std::size_t(kWidth) * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            // Rows are packed without padding: pixel (2, 1) starts at byte (1 * 1600 + 2) * 4 =
            // 6408. The multiplication runs in size_t.
            std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 4];
            // The product comes before the division, or integer division would give 0 everywhere.
            // At x = 800 this is 204000 / 1600 = 127, and the last column reaches 254.
            p[0] = std::uint8_t(x * 255 / kWidth);
            p[1] = std::uint8_t(y * 255 / kHeight);
            // Blue wraps every 256 steps along x + y, so 200 + 100 gives 44. The wrap adds sharp
            // diagonal edges to the two smooth ramps.
            p[2] = std::uint8_t((x + y) & 0xFF);
            p[3] = 255;
        }
    return pixels;
}

std::vector<inference::Detection> bench_boxes() {
    std::vector<inference::Detection> boxes;
    for (int i = 0; i < 5; ++i) {
        inference::Detection d;
        d.class_index = 1;
        d.class_name = "bird";
        d.confidence = 0.6f + 0.05f * float(i);
        // The boxes sit side by side: x1 runs 0.05, 0.23, 0.41, 0.59, 0.77 and each is 0.15 wide,
        // so they leave gaps of 0.03 and the last ends at 0.92, inside the 0 to 1 range.
        d.x1 = 0.05f + 0.18f * float(i);
        d.y1 = 0.1f;
        d.x2 = d.x1 + 0.15f;
        d.y2 = 0.6f;
        boxes.push_back(d);
    }
    return boxes;
}

// Holds the store, the photo and the boxes that both benchmarks use, and carries persist_ms from
// the first to the second. A failed setup step aborts the process, because no measurement could
// follow. The constructor runs before a benchmark's loop starts, so none of it is timed.
struct PersistFixture {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    common::PixelBytes rgba = bench_rgba();
    std::string jpeg;
    std::vector<inference::Detection> boxes = bench_boxes();
    std::int64_t session = 0;
    std::atomic<std::uint64_t> serial{0};
    double persist_ms = 0.0; // mean per batch of four, for the ratio

    PersistFixture() {
        // The process id keeps two runs at the same time out of each other's database. Creating
        // the thumbnails folder also creates its parent, which the database file needs.
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-persist-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir / "thumbnails");
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) std::abort();
        auto conn = db::Connection::connect(*database);
        // The migrations run while this is still the plain connection; the next step moves it into
        // the handles, and the session insert below needs the tables.
        if (!conn || !database_migrations::run_migrations(*conn)) std::abort();
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) std::abort();
        server::CreateArgs args{std::move(*handles), std::nullopt, dir / "thumbnails", {}, {}, {}};
        // Each lookup through this function finds nothing, so variables set on the machine cannot
        // reach the state this way.
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        auto encoded = server::encode_thumb_from_rgba(rgba, kWidth, kHeight, kWidth);
        if (!encoded) std::abort();
        jpeg.assign(encoded->begin(), encoded->end());
        // The guard is held to the end of the constructor, so the writer is free again before any
        // benchmark thread asks for it.
        auto guard = app().db.writer.lock();
        auto made = database_migrations::insert_session(guard.conn(), "Bench");
        if (!made) std::abort();
        session = *made;
    }
    ~PersistFixture() {
        // The state goes first so that it lets go of the database before its directory is deleted.
        // The error_code overload reports a failed removal without throwing out of the destructor.
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    server::AppState& app() { return *created->state.app(); }
    // One counter serves both kinds, so ids may run "persist-0", "persist-1", "bare-2". The atomic
    // increment gives each of the four threads its own number.
    std::string next_id(const char* kind) {
        return std::string(kind) + "-" + std::to_string(serial.fetch_add(1));
    }
};

PersistFixture& persist_fixture() {
    // Built on first use and kept until exit, so repeated calls of a benchmark add rows to the
    // same store.
    static PersistFixture f;
    return f;
}

double bench_ms_since(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since)
        .count();
}

// Each thread gets its own copy of `fn`, but what the callers' lambdas capture by reference stays
// shared. Joining before the return keeps those references valid and makes a batch last as long as
// its slowest thread.
template <class Fn> void four_at_once(Fn fn) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kAtOnce; ++t)
        threads.emplace_back(fn);
    for (auto& t : threads)
        t.join();
}

void BM_PersistIdentifyWork4AtOnce(benchmark::State& state) {
    auto& f = persist_fixture();
    // The aggregates outlive a single call of this benchmark, so a copy taken now is subtracted
    // later. The lambda drops the mutex on return, before the persist threads need it for their
    // own reports.
    const server::StageStat before = [&] {
        std::lock_guard lock(server::perf_metrics().mutex);
        return server::perf_metrics().metrics.stages["wrenlo:db_wait"];
    }();
    double total = 0.0;
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        four_at_once([&] {
            // Each thread fills its own work inside the timed region, so preparing it counts
            // towards the persist time.
            server::IdentifyWork work;
            work.lr_id = f.next_id("persist");
            work.jpeg = f.jpeg;
            work.rgba = f.rgba;
            work.width = kWidth;
            work.height = kHeight;
            work.detections = f.boxes;
            work.classify = true;
            if (!server::persist_identify_work(f.created->state, work)) failed = true;
        });
        total += bench_ms_since(start);
    }
    if (failed) state.SkipWithError("a persist failed");
    // Three batches taking 90 ms together store 30 ms. When the library calls this function again
    // with more iterations, the latest mean replaces the earlier one.
    if (state.iterations() > 0) f.persist_ms = total / double(state.iterations());
    std::lock_guard lock(server::perf_metrics().mutex);
    const server::StageStat& after = server::perf_metrics().metrics.stages["wrenlo:db_wait"];
    // Only the waits added since the snapshot count: a count going from 8 to 20 and a sum from 100
    // to 160 give 60 / 12 = 5 ms.
    const auto waits = after.count - before.count;
    state.counters["db_wait_ms"] = waits > 0 ? (after.sum - before.sum) / double(waits) : 0.0;
    state.SetLabel("1600x1067 with 5 boxes, 4 photos at once, thumbnail included");
}
// The work happens in other threads, so wall time is the measure; the calling thread's CPU time
// would miss most of it.
BENCHMARK(BM_PersistIdentifyWork4AtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference: the same rows (images row, its fields, five boxes, the journal) in a bare
// transaction under the writer, without thumbnail, session or frame work.
void BM_BareTransaction4AtOnce(benchmark::State& state) {
    auto& f = persist_fixture();
    double total = 0.0;
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        four_at_once([&] {
            const std::string lr_id = f.next_id("bare");
            // The lock is taken inside the timed region, so waiting for the other three threads
            // counts here too. The guard is declared before the transaction and is therefore
            // destroyed after it, also on the early returns.
            auto guard = f.app().db.writer.lock();
            auto tx = db::Transaction::begin(guard.conn());
            if (!tx) {
                failed = true;
                return;
            }
            auto id = database_migrations::insert_image(guard.conn(), lr_id, f.session,
                                                        std::nullopt, std::nullopt, "Bench",
                                                        std::nullopt, "thumb.jpg");
            if (!id) {
                failed = true;
                return;
            }
            // One statement inserts all the boxes. Each row has eight placeholders and three fixed
            // values, so five boxes bind 40 parameters, in the order of the columns.
            std::string sql = "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, "
                              "bbox_w, bbox_h, animal_class, state, candidates, focus_label, "
                              "rtdetr_confidence) VALUES ";
            std::vector<db::Param> params;
            for (std::size_t i = 0; i < f.boxes.size(); ++i) {
                const auto& d = f.boxes[i];
                if (i > 0) sql += ",";
                sql += "(?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', 'unknown', ?)";
                // Corners become origin and size: the second box, x 0.23 to 0.38 and y 0.1 to 0.6,
                // is stored with width 0.15 and height 0.5.
                params.insert(params.end(), {*id, f.session, double(d.x1), double(d.y1),
                                             double(d.x2 - d.x1), double(d.y2 - d.y1),
                                             d.class_name, double(d.confidence)});
            }
            // The chain stops at the first failure, so the commit is reached only after both
            // statements succeeded.
            if (!tx->execute("UPDATE images SET analyzed_at = now() WHERE id = ?", {*id}) ||
                !tx->execute(sql, params) || !tx->commit()) {
                failed = true;
                return;
            }
            const std::int64_t ids[] = {*id};
            journal::record_changes_for_images(guard.conn(), ids, journal::detections_changed);
        });
        total += bench_ms_since(start);
    }
    if (failed) state.SkipWithError("a bare transaction failed");
    // persist_ms is still 0 if the persist benchmark was filtered out, and then no ratio is shown.
    // With 30 ms stored and 40 ms over 4 batches here, the ratio is 30 / 10 = 3.
    if (state.iterations() > 0 && f.persist_ms > 0.0)
        state.counters["ratio"] = f.persist_ms / (total / double(state.iterations()));
    state.SetLabel("same rows, no image work");
}
// Registered after the persist benchmark because it reads the mean that one leaves in the fixture.
BENCHMARK(BM_BareTransaction4AtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
