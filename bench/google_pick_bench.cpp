// Google pick road: 50 picked photos served by the local HTTPS stand-in, through the whole pick
// job (poll, list, delete, then download, decode and ingest one by one); in the same run the
// reference: the same 50 JPEGs decoded and handed to `ingest_frame` directly. Reports photos/s
// and "ratio" = pick wall time / reference time.
#include "bench/bench_size.hpp"
#include "bench/download_bed.hpp"
#include "bench/ingest_reference.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/image_source/decode.hpp"
#include "desktop/google/google_oauth.hpp"
#include "desktop/google/google_picker.hpp"
#include "desktop/google/google_source.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/platform/credentials.hpp"
#include "desktop/server/app_state.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace {

constexpr std::size_t kPickPhotos = 50;
constexpr std::uint32_t kPickWidth = 800;
constexpr std::uint32_t kPickHeight = 533;

using PickClock = std::chrono::steady_clock;

double pick_ms(PickClock::time_point from) {
    return std::chrono::duration<double, std::milli>(PickClock::now() - from).count();
}

// Holds the local service, the application state and the photos for both sides. The service is
// declared first, so it is destroyed last and outlives the state that sends requests to it.
struct PickBench {
    download_bed::LocalService service;
    std::optional<server::CreatedState> created;
    std::vector<std::string> jpegs;

    PickBench() {
        nlohmann::json items = nlohmann::json::array();
        nlohmann::json routes = nlohmann::json::object();
        for (std::size_t i = 0; i < kPickPhotos; ++i) {
            const std::string id = "p" + std::to_string(i);
            const auto bytes = bench_bed::red_photo_jpeg(i, kPickWidth, kPickHeight, 85, 5u);
            // The same bytes go to memory for the reference and to a file for the service, so both
            // sides decode identical photos.
            jpegs.emplace_back(bytes.begin(), bytes.end());
            bench_bed::write_bytes(service.dir / (id + ".jpg"), bytes);
            // The route includes the size suffix that the download appends to the base address; a
            // request with another suffix would not match this entry.
            routes["/media/" + id + "=w800-h800"] = {{"file", id + ".jpg"}};
        }
        // The addresses hold the port, known only once the stand-in runs: items are routed after.
        routes["/token"] = {{"body", R"({"access_token":"at","expires_in":3600})"}};
        // The session already says that its items are set, so the poll does not have to wait for
        // anyone to pick.
        routes["GET /v1/sessions/s1"] = {{"body", R"({"id":"s1","mediaItemsSet":true})"}};
        routes["DELETE /v1/sessions/s1"] = {{"body", "{}"}};
        service.start(routes.dump());
        for (std::size_t i = 0; i < kPickPhotos; ++i) {
            const std::string id = "p" + std::to_string(i);
            items.push_back({{"id", id},
                             {"mediaFile", {{"baseUrl", service.root() + "media/" + id},
                                            {"filename", id + ".jpg"}}}});
        }
        routes["/v1/mediaItems?sessionId=s1&pageSize=100"] = {
            {"body", nlohmann::json({{"mediaItems", items}}).dump()}};
        // The full table is written beside the live one and then renamed over it, so a reader sees
        // either the old or the new table, not half of one. The unnamed stream is closed at the
        // end of this statement, before the rename.
        std::ofstream(service.dir / "routes.json.tmp") << routes.dump();
        std::filesystem::rename(service.dir / "routes.json.tmp", service.dir / "routes.json");
        for (const char* variable :
             {"WRENLO_GOOGLE_ACCOUNTS", "WRENLO_GOOGLE_TOKEN", "WRENLO_GOOGLE_PICKER"})
            ::setenv(variable, service.root().c_str(), 1);
        ::setenv("WRENLO_GOOGLE_CLIENT_ID", "bench-client", 1);
        ::setenv("WRENLO_GOOGLE_CLIENT_SECRET", "bench-secret", 1);
        // Must come before the refresh token is stored on the next line, so that the token goes
        // into this replacement store.
        platform::credentials::set_store_for_tests(platform::credentials::memory_store());
        if (!server::store_google_refresh_token("default", "rt")) std::abort();
        created.emplace(bench_bed::make_bench_state(service.dir / "store"));
        // The pick job is given this catalog's name, so the row has to exist before the first run.
        auto writer = app().db.writer.lock();
        if (!writer->execute(
                "INSERT INTO catalogs (name, kind) VALUES ('Google Photos', 'google')"))
            std::abort();
    }
    ~PickBench() {
        // The state is torn down while the replacement credential store is still installed; only
        // then is the override removed.
        created.reset();
        platform::credentials::set_store_for_tests(nullptr);
    }
    server::AppState& app() { return *created->state.app(); }

    double pick_once() {
        {
            // Removes the photos of the previous pick, so that each run ingests all of them anew.
            // The inner block releases the writer before the job starts, and the deletion stays
            // outside the timed part.
            auto writer = app().db.writer.lock();
            (void)writer->execute("DELETE FROM images WHERE lr_id LIKE 'gp:%'");
        }
        auto session = server::parse_session(R"({"id":"s1"})");
        const auto start = PickClock::now();
        server::run_google_pick_ingest(created->state, "Google Photos", *session);
        return pick_ms(start);
    }

    /// The reference's own session row: without one every reference photo would fail its
    /// foreign key and be rolled back, and the reference would do less than the pick.
    std::int64_t reference_session() {
        // The lock ends with this function, before the reference starts to ingest.
        auto writer = app().db.writer.lock();
        auto rows = writer->execute("INSERT INTO sessions (catalog, source, image_count) VALUES "
                                    "('Reference', 'google_pick', 0) RETURNING id");
        if (!rows || rows->row_count() == 0) std::abort();
        return rows->get_int64(0, 0).value_or(0);
    }

    // The serial gives each round its own prefix, "ref:0-" and then "ref:1-", so earlier reference
    // photos need not be deleted. The session row is made before the clock starts.
    double reference_once(std::uint64_t serial) {
        const std::int64_t session = reference_session();
        const auto start = PickClock::now();
        bench_bed::ingest_jpegs_directly(created->state, "Reference", session, jpegs,
                                         "ref:" + std::to_string(serial) + "-", "p.jpg");
        return pick_ms(start);
    }
};

void BM_GooglePick50Photos(benchmark::State& state) {
    PickBench bench;
    double road = 0;
    double reference = 0;
    std::uint64_t runs = 0;
    // Each iteration runs the pick and then the reference, so both sides are spread over the same
    // stretch of time and have equal numbers of runs.
    for (auto _ : state) {
        road += bench.pick_once();
        reference += bench.reference_once(runs);
        ++runs;
    }
    // The sums are in milliseconds. Two runs with a road of 4000 give 50 * 2 / 4 = 25 photos per
    // second and a pick_ms of 2000; with a reference sum of 2500 the ratio is 1.6.
    state.counters["photos_per_s"] = double(kPickPhotos) * double(runs) / (road / 1000.0);
    state.counters["pick_ms"] = road / double(runs);
    state.counters["reference_ms"] = reference / double(runs);
    state.counters["ratio"] = road / reference;
}

// The time that the library itself prints covers both sides and the database work between them, so
// the counters are the figures to compare.
BENCHMARK(BM_GooglePick50Photos)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(2));

} // namespace
