// Cloud scan road: a whole-catalog scan of 200 image assets whose 1280-pixel renditions the
// local HTTPS stand-in serves (catalog, listing, one download, decode and ingest per photo),
// with one worker and with the default worker count; in the same run the reference: the same
// 200 JPEGs decoded and handed to `ingest_frame` directly, one after the other. Reports the
// medians, photos/s and "ratio" = scan wall time / reference time.
#include "bench/bench_size.hpp"
#include "bench/download_bed.hpp"
#include "bench/ingest_reference.hpp"
#include "bench/library_bed.hpp"
#include "bench/tiny_model_bed.hpp"
#include "desktop/ingest/ingest_frame.hpp"
#include "desktop/lrcloud/cloud_scan.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/platform/credentials.hpp"
#include "desktop/server/app_state.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace {

const std::size_t kCloudAssets = bench_bed::sized<std::size_t>(200);
constexpr std::uint32_t kRenditionWidth = 1280;
constexpr std::uint32_t kRenditionHeight = 853;
const int kRounds = bench_bed::runs(5);
const std::string kCloudCatalog = "Lightroom cloud";

struct CloudScanBench {
    download_bed::LocalService service;
    std::optional<server::CreatedState> created;
    std::vector<std::string> jpegs;
    std::uint64_t serial = 0;

    CloudScanBench() {
        nlohmann::json assets = nlohmann::json::array();
        nlohmann::json routes = nlohmann::json::object();
        for (std::size_t i = 0; i < kCloudAssets; ++i) {
            const std::string id = "a" + std::to_string(i);
            const auto bytes =
                bench_bed::red_photo_jpeg(i, kRenditionWidth, kRenditionHeight, 85, 11u);
            jpegs.emplace_back(bytes.begin(), bytes.end());
            bench_bed::write_bytes(service.dir / (id + ".jpg"), bytes);
            routes["/v2/catalogs/c/assets/" + id + "/renditions/1280"] = {{"file", id + ".jpg"}};
            assets.push_back(
                {{"id", id},
                 {"subtype", "image"},
                 {"updated", "2024-05-01T10:00:00Z"},
                 {"payload",
                  {{"captureDate", "2024-04-30T06:12:44"},
                   {"importSource", {{"fileName", id + ".NEF"}, {"fileSize", 45'000'000}}},
                   {"develop", {{"Exposure2012", 0.35}, {"Temperature", 5400 + int(i)}}}}}});
        }
        std::ofstream(service.dir / "listing.json") << nlohmann::json{{"resources", assets}}.dump();
        routes["/v2/catalog"] = {{"body", R"({"id":"c"})"}};
        routes["/v2/catalogs/c/assets?limit=500&exclude=incomplete&subtype=image"] = {
            {"file", "listing.json"}};
        service.start(routes.dump());
        ::setenv("WRENLO_LRCLOUD_API", (service.root() + "v2").c_str(), 1);
        ::setenv("WRENLO_ADOBE_CLIENT_ID", "bench-client", 1);
        platform::credentials::set_store_for_tests(platform::credentials::memory_store());
        created.emplace(bench_bed::make_bench_state(service.dir / "store", [](db::Connection& c) {
            if (!c.execute("INSERT INTO catalogs (name, path, kind) VALUES ('Lightroom cloud', "
                           "'', 'lrcloud')"))
                std::abort();
        }));
        server::cloud_state(created->state)
            ->tokens->set_in_memory({"at", std::nullopt, server::unix_seconds_now() + 86400});
    }
    ~CloudScanBench() {
        created.reset();
        platform::credentials::set_store_for_tests(nullptr);
    }
    server::AppState& app() { return *created->state.app(); }

    // Every round starts from nothing known and nothing listed, so that all 200 are analysed.
    void forget() {
        auto writer = app().db.writer.lock();
        for (const char* sql : {"DELETE FROM images", "DELETE FROM lrcloud_assets",
                                "DELETE FROM lrcloud_cursor", "DELETE FROM batch_resume_done",
                                "DELETE FROM batch_resume"})
            if (!writer->execute(sql)) std::abort();
    }

    void scan() {
        server::run_lrcloud_scan(created->state, kCloudCatalog, std::nullopt);
        std::lock_guard lock(app().work.batch_mutex);
        if (app().work.batch.done != kCloudAssets) std::abort();
    }

    void reference() {
        ++serial;
        // A session of its own per round, as the scan makes one per run.
        const std::int64_t session =
            server::lrcloud_scan_session(created->state, "Reference");
        if (session == 0) std::abort();
        bench_bed::ingest_jpegs_directly(created->state, "Reference", session, jpegs,
                                         "ref:" + std::to_string(serial) + "-", "rendition.jpg");
    }
};

void BM_LrCloudScan200Assets(benchmark::State& state) {
    const std::string workers = std::to_string(state.range(0));
    if (state.range(0) > 0) ::setenv("WRENLO_LRCLOUD_WORKERS", workers.c_str(), 1);
    else ::unsetenv("WRENLO_LRCLOUD_WORKERS");
    CloudScanBench bench;
    double scan_s = 0;
    double reference_s = 0;
    for (auto _ : state) {
        // Taken in turns, so that the load of a shared machine weighs on both alike; the
        // clean-up between rounds is not timed.
        std::vector<double> scans;
        std::vector<double> references;
        for (int k = 0; k < kRounds; ++k) {
            bench.forget();
            scans.push_back(bench_bed::median_seconds(1, [&] { bench.scan(); }));
            bench.forget();
            references.push_back(bench_bed::median_seconds(1, [&] { bench.reference(); }));
        }
        std::sort(scans.begin(), scans.end());
        std::sort(references.begin(), references.end());
        scan_s = scans[scans.size() / 2];
        reference_s = references[references.size() / 2];
    }
    ::unsetenv("WRENLO_LRCLOUD_WORKERS");
    state.counters["workers"] = double(server::lrcloud_worker_count(
        state.range(0) > 0 ? std::optional<std::string_view>(workers) : std::nullopt));
    state.counters["photos_per_s"] = double(kCloudAssets) / scan_s;
    state.counters["scan_ms"] = scan_s * 1000.0;
    state.counters["reference_ms"] = reference_s * 1000.0;
    state.counters["ratio"] = scan_s / reference_s;
}

// 1: one worker against the one-by-one reference; 0: the default count (`scan_workers`).
BENCHMARK(BM_LrCloudScan200Assets)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(1));

} // namespace
