// The library mirror: `sync_listing` of 20 pages of 500 assets served by the local HTTPS
// stand-in (fetch, parse, cursor, the page's rows under the writer) against the same rows,
// parsed beforehand, written bare with the same INSERT page by page, in the same run; reports
// both times and "ratio" = listing time / bare time.
#include "bench/bench_size.hpp"
#include "bench/download_bed.hpp"
#include "bench/tiny_model_bed.hpp"
#include "desktop/lrcloud/cloud_source.hpp"
#include "desktop/server/app_state.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>

namespace {

const int kPages = bench_bed::sized(20, 2);
// At full size 20 pages of 500 make 10,000 rows. The `limit=500` in the first route below is fixed
// text and does not follow this value.
const int kPerPage = bench_bed::sized(500, 50);
using ListClock = std::chrono::steady_clock;

double ms_since(ListClock::time_point from) {
    return std::chrono::duration<double, std::milli>(ListClock::now() - from).count();
}

// Answers with the same token whatever the flag says, so no token request enters the listing time.
class FixedToken : public server::TokenSource {
public:
    server::ApiResult<std::string> access_token(bool) override { return std::string("at"); }
};

nlohmann::json asset_json(int n) {
    return {{"id", "a" + std::to_string(n)},
            {"subtype", "image"},
            {"updated", "2024-05-01T10:00:00+02:00"},
            {"links", {{"/rels/rendition_type/2048", {{"href", "r"}}}, {"/rels/rendition_type/640", {{"href", "r"}}}}},
            {"payload",
             {{"captureDate", "2024-04-30T06:12:44"},
              {"importSource", {{"fileName", "DSC" + std::to_string(n) + ".NEF"}, {"fileSize", 45000000},
                                {"originalWidth", 8256}, {"originalHeight", 5504}}},
              {"location", {{"latitude", 48.1}, {"longitude", 11.5}, {"city", "Munich"}}},
              {"develop", {{"Exposure2012", 0.35}, {"Temperature", 5400 + n}}}}}};
}

// The constructor prepares each page twice, as a JSON file for the service and as parsed assets
// for the bare insert, so both roads store the same rows. `created` is declared after `service`
// and therefore destroyed before it, while the service whose directory holds the store still
// exists.
struct ListingBench {
    download_bed::LocalService service;
    std::optional<server::CreatedState> created;
    std::vector<std::vector<server::CloudAsset>> pages;

    ListingBench() {
        nlohmann::json routes = nlohmann::json::object();
        for (int p = 0; p < kPages; ++p) {
            nlohmann::json items = nlohmann::json::array();
            std::vector<server::CloudAsset> parsed;
            for (int i = 0; i < kPerPage; ++i) {
                // The number runs on across pages, so ids never repeat: with 500 per page, item 7
                // of page 3 is a1507.
                items.push_back(asset_json(p * kPerPage + i));
                // Dereferenced unchecked: `asset_json` has to stay a shape that `parse_asset`
                // accepts.
                parsed.push_back(*server::parse_asset(items.back()));
            }
            pages.push_back(std::move(parsed));
            nlohmann::json page = {{"resources", items}};
            // Each page names its successor and the last one has no link, which ends the chain: of
            // 20 pages, page 0 points to /v2/p1 and page 19 to nothing.
            if (p + 1 < kPages) page["links"] = {{"next", {{"href", "/v2/p" + std::to_string(p + 1)}}}};
            const std::string file = "page" + std::to_string(p) + ".json";
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the service starts.
            std::ofstream(service.dir / file) << page.dump();
            // Page 0 answers the listing's first request, query string included; the later keys
            // must equal the `next` links written above.
            routes[p == 0 ? "/v2/catalogs/c/assets?limit=500&exclude=incomplete&subtype=image"
                          : "/v2/p" + std::to_string(p)] = {{"file", file}};
        }
        service.start(routes.dump());
        created.emplace(bench_bed::make_bench_state(service.dir / "store"));
    }
    server::AppState& app() { return *created->state.app(); }
    // The cursor goes along with the rows, so that a round does not continue from where the
    // previous one stopped. The writer lock ends with this function, before either road needs the
    // writer.
    void clear() {
        auto writer = app().db.writer.lock();
        (void)writer->execute("DELETE FROM lrcloud_assets");
        (void)writer->execute("DELETE FROM lrcloud_cursor");
    }

    double listing_once() {
        clear();
        auto client = server::Client::create(service.root() + "v2", "bench",
                                                   std::make_shared<FixedToken>());
        const auto start = ListClock::now();
        auto listed = server::sync_listing(created->state, client, "c",
                                                           server::never(), {});
        // The time is taken before the result is checked; a failed listing ends the whole run, so
        // it never counts as a fast one.
        const double ms = ms_since(start);
        if (!listed) std::abort();
        return ms;
    }

    // The same rows, already parsed, through the same INSERT under the writer, page by page.
    double bare_once() {
        clear();
        const auto start = ListClock::now();
        // The guard lives for one pass of the loop, so the writer is locked and released once per
        // page rather than held for all of them.
        for (const auto& page : pages) {
            auto writer = app().db.writer.lock();
            server::store_assets(writer.conn(), "c", page);
        }
        return ms_since(start);
    }
};

void BM_SyncListing20PagesVsBareInserts(benchmark::State& state) {
    ListingBench bench;
    double listing = 0, bare = 0;
    std::uint64_t runs = 0;
    // Each road empties the tables itself before its clock starts, so the order of the two calls
    // does not change what either one finds there.
    for (auto _ : state) {
        listing += bench.listing_once();
        bare += bench.bare_once();
        ++runs;
    }
    state.counters["listing_ms"] = listing / double(runs);
    state.counters["bare_insert_ms"] = bare / double(runs);
    state.counters["ratio"] = bare > 0 ? listing / bare : 0;
}
BENCHMARK(BM_SyncListing20PagesVsBareInserts)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(2));

} // namespace
