// Reading a cloud asset page: `parse_asset` of every item of a 500-asset page (with the
// develop signature, the canonical hash of each develop object) against a bare JSON parse of
// the same bytes, in the same run; reports both times and their ratio.
#include "desktop/lrcloud/api.hpp"
#include "desktop/lrcloud/model.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
constexpr int kAssets = 500;

// One page as the service sends it: the guard, then 500 image assets with develop settings.
std::string asset_page() {
    json resources = json::array();
    for (int i = 0; i < kAssets; ++i) {
        // Exposure2012 and Temperature follow the index, so no two develop objects of a page are
        // alike: item 0 has 0.35 and 5400, item 499 has 0.849 and 5899. In these braces a list
        // made up of pairs led by a string becomes a JSON object and any other list an array, so
        // Masks is an array of two objects.
        json develop = {{"Exposure2012", 0.35 + i * 0.001}, {"Contrast2012", 12},
                        {"ToneCurvePV2012", {0, 0, 64, 60, 128, 131, 192, 196, 255, 255}},
                        {"WhiteBalance", "As Shot"}, {"Temperature", 5400 + i},
                        {"CropTop", 0.05}, {"CropLeft", 0.1}, {"CropBottom", 0.95},
                        {"CropRight", 0.9}, {"LensProfileEnable", 1},
                        {"Masks", {{{"Name", "Sky"}, {"Amount", -0.4}}, {{"Name", "Bird"}, {"Amount", 0.6}}}}};
        resources.push_back(
            {{"id", "a" + std::to_string(i)},
             {"subtype", "image"},
             {"updated", "2024-05-01T10:00:00.123Z"},
             {"links", {{"/rels/rendition_type/2048", {{"href", "r/2048"}}},
                        {"/rels/rendition_type/thumbnail2x", {{"href", "r/t"}}}}},
             {"payload",
              {{"captureDate", "2024-04-30T06:12:44"},
               {"importSource", {{"fileName", "DSC" + std::to_string(i) + ".NEF"},
                                 {"fileSize", 45'000'000}, {"originalWidth", 8256},
                                 {"originalHeight", 5504}}},
               {"location", {{"latitude", 48.1}, {"longitude", 11.5}, {"city", "Munich"},
                             {"country", "Germany"}, {"isoCountryCode", "DE"}}},
               {"xmp", {{"tiff", {{"Make", "NIKON"}, {"Model", "Z 9"}}},
                        {"aux", {{"Lens", "NIKKOR Z 600mm"}}}}},
               {"ratings", {{"u1", {{"rating", 3}, {"date", "2024-05-01"}}}}},
               {"develop", develop}}}});
    }
    // The guard line makes the whole text invalid as JSON, which is why the bare side below has to
    // call `strip_json_prefix` before `json::parse`.
    return "while (1) {}\n" + json{{"base", "https://api.example/v2/catalogs/c/"},
                                   {"resources", resources}}
                                  .dump();
}

// The library's own time covers both halves of an iteration together; only the counters, fed by
// two hand-kept sums, tell them apart.
void BM_ParseAssetPageVsBareParse(benchmark::State& state) {
    const std::string page = asset_page();
    double read_s = 0, bare_s = 0;
    std::size_t kept = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        // `doc` and `bare` both live until the iteration ends, so freeing the two documents falls
        // outside both clocks.
        auto doc = server::decode_json(page);
        // Counting the assets that carry a signature uses each parse result; the count runs on
        // over all iterations and is not reported.
        for (const auto& item : (*doc)["resources"])
            if (auto asset = server::parse_asset(item)) kept += asset->develop_sig.has_value();
        read_s += std::chrono::duration<double>(Clock::now() - started).count();
        started = Clock::now();
        auto bare = json::parse(server::strip_json_prefix(page));
        benchmark::DoNotOptimize(bare);
        bare_s += std::chrono::duration<double>(Clock::now() - started).count();
    }
    benchmark::DoNotOptimize(kept);
    const double rounds = static_cast<double>(state.iterations());
    state.counters["read_ms"] = read_s * 1000.0 / rounds;
    state.counters["bare_parse_ms"] = bare_s * 1000.0 / rounds;
    // Both sums cover the same rounds, so their quotient equals the ratio of the two means; a zero
    // bare time gives 0 instead of a division by zero.
    state.counters["ratio"] = bare_s > 0 ? read_s / bare_s : 0;
}
BENCHMARK(BM_ParseAssetPageVsBareParse)->Unit(benchmark::kMillisecond);

} // namespace
