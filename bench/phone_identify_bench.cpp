// One 12-megapixel JPEG with three animals sent to the phone's identify route over TLS (guard,
// streamed form, format gate, decode, detection, naming), against `analyse` run directly on the
// same decoded pixels, in the same run; prints the ratio and, apart, the decode alone. The stand-in detector still runs on
// both sides; its boxes are replaced by the same three animals so both sides name three crops.
// The stand-in species index holds a row near each animal's embedding so that every crop is named.
#include "bench/bench_size.hpp"
#include "bench/phone_link_bed.hpp"
#include "bench/state_bed.hpp"
#include "bench/tiny_model_bed.hpp"
#include "core/image_source/decode.hpp"
#include "desktop/ingest/identify.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/mobile_router.hpp"
#include "desktop/mobile/tls_listener.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t WIDTH = 4000;
constexpr std::uint32_t HEIGHT = 3000;
// An odd number of rounds gives the median a true middle value when the benchmark runs a single
// iteration.
constexpr int ROUNDS = 7;
constexpr std::size_t INDEX_ROWS = 2000;
constexpr std::string_view BOUNDARY = "benchBoundary42";

inference::Detection animal(float x1, float y1, float x2, float y2, float confidence) {
    inference::Detection d;
    d.class_index = 1;
    d.class_name = "bird";
    d.confidence = confidence;
    d.x1 = x1;
    d.y1 = y1;
    d.x2 = x2;
    d.y2 = y2;
    return d;
}

// Both the index rows and the replaced detector result come from this list, so the crops embedded
// during setup are the ones named later. The x ranges 0.05-0.30, 0.40-0.62 and 0.70-0.95 do not
// overlap. A change in the number of boxes must also be made in the checks for 3 in the loop.
std::vector<inference::Detection> the_animals() {
    return {animal(0.05f, 0.10f, 0.30f, 0.60f, 0.92f), animal(0.40f, 0.20f, 0.62f, 0.70f, 0.88f),
            animal(0.70f, 0.15f, 0.95f, 0.85f, 0.81f)};
}

/// The detector runs as it would, then reports the photo's three animals.
Result<std::vector<inference::Detection>> three_animals(const inference::Detector& detector,
                                                        std::span<const std::uint8_t> rgba,
                                                        std::uint32_t w, std::uint32_t h) {
    // The detector's own boxes are dropped, but its time stays in both measurements, and its error
    // is passed on instead of being hidden by the fixed list.
    auto found = inference::run_rtdetr_sync(detector, rgba, w, h);
    if (!found) return std::unexpected(found.error());
    return the_animals();
}

/// The identify request with the photo as its form's "image" part.
std::string identify_request(const std::string& token, const std::string& photo) {
    const std::string b(BOUNDARY);
    // Each part opens with "--" and the boundary, a blank line ends its headers, and the closing
    // boundary has "--" on both sides. The JPEG goes in as raw bytes, which std::string keeps even
    // when they are zero. The top_k of 5 equals the count handed to `analyse`, so both sides are
    // asked for the same.
    const std::string body = "--" + b +
                             "\r\nContent-Disposition: form-data; name=\"image\"; "
                             "filename=\"p.jpg\"\r\nContent-Type: image/jpeg\r\n\r\n" +
                             photo + "\r\n--" + b +
                             "\r\nContent-Disposition: form-data; name=\"top_k\"\r\n\r\n5\r\n--" +
                             b + "--\r\n";
    return "POST /v1/mobile/identify HTTP/1.1\r\nHost: wrenlo.local\r\nAuthorization: Bearer " +
           token + "\r\nContent-Type: multipart/form-data; boundary=" + b +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Sorts its own copy, so the caller's samples keep their order. Seven values give index 3, the
// middle one; an even count gives the upper of the two middle values. It needs at least one value.
double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values[values.size() / 2];
}

void BM_PhoneIdentify12MpOverTls(benchmark::State& state) {
    std::freopen("/dev/null", "w", stderr); // the request log, two lines per request
    bench_bed::StateBed bed;
    if (!bed.start("wrenlo-phone-identify-bench")) {
        state.SkipWithError("no state");
        return;
    }
    auto models = bench_bed::make_tiny_models(bed.dir, INDEX_ROWS);
    if (!models.error.empty()) {
        state.SkipWithError(models.error.c_str());
        return;
    }
    const auto jpeg = bench_bed::red_photo_jpeg(3, WIDTH, HEIGHT, 90, 0x1d);
    const std::string photo(jpeg.begin(), jpeg.end());
    // Decoded once before the timing: the same pixels serve the crop embeddings and each direct
    // `analyse` call, which therefore has no decoding in its time.
    auto decoded = image_source::decode_image_bytes(jpeg, "p.jpg");
    if (!decoded) {
        state.SkipWithError("undecodable photo");
        return;
    }
    // Rows 0-2 of the index sit near the three crops' embeddings, the rest stay random.
    auto rows = usearch_fixture::random_unit_vectors(INDEX_ROWS, 17);
    const auto animals = the_animals();
    for (std::size_t i = 0; i < animals.size(); ++i) {
        // The row must come from the same engine, pixels and box as the later query, or it would
        // not lie near the embedding that the search looks up.
        auto e = models.engine->embed_crop(decoded->rgba, decoded->width, decoded->height, animals[i]);
        if (!e) {
            state.SkipWithError("cannot embed a crop");
            return;
        }
        rows[i] = usearch_fixture::toward(*e, 0.9f, 40 + i);
    }
    // The file has to be complete before the engine loads it; if writing fails, the reload is not
    // tried.
    if (!usearch_fixture::write_index(bed.dir / "named.usearch", rows) ||
        !models.engine->reload_index(bed.dir / "named.usearch")) {
        state.SkipWithError("cannot index the animals");
        return;
    }
    auto& app = *bed.created->state.app();
    bench_bed::install_tiny_models(app, models);
    server::set_identify_detect(&three_animals);

    const auto token = bench_bed::paired_token(app);
    const auto config = bench_bed::link_tls_config();
    if (!token || !config) {
        state.SkipWithError("no device or no TLS configuration");
        return;
    }
    // Port 0 lets the system pick a free port, which the client then reads from the listener. The
    // listener is declared after the bed, so it is destroyed before the state its router uses.
    auto listener = server::serve_tls(
        "127.0.0.1", 0, config,
        std::make_shared<const server::Router>(server::mobile_router(bed.created->state)));
    if (!listener) {
        state.SkipWithError("cannot listen");
        return;
    }

    // The TLS handshake happens here, outside the timed rounds, and all rounds share this
    // connection. A failed connection shows up as status 0 in the first exchange.
    bench_bed::TlsConnection client((*listener)->port());
    const std::string request = identify_request(*token, photo);

    std::vector<double> route_ms, bare_ms, decode_ms;
    for (auto _ : state) {
        // The three timings follow one another within each round, so a slow spell of the machine
        // tends to touch all of them and not just one side. The checks come after the last clock
        // reading and add nothing to the samples.
        for (int i = 0; i < ROUNDS; ++i) {
            auto start = std::chrono::steady_clock::now();
            auto answer = client.exchange(request);
            auto mid = std::chrono::steady_clock::now();
            auto bare = server::analyse(bed.created->state, decoded->rgba, decoded->width,
                                                decoded->height, std::nullopt, 5, {"en"});
            auto end = std::chrono::steady_clock::now();
            auto again = image_source::decode_image_bytes(jpeg, "p.jpg");
            decode_ms.push_back(std::chrono::duration<double, std::milli>(
                                    std::chrono::steady_clock::now() - end)
                                    .count());
            if (answer.status != 200 || !bare || !again) {
                state.SkipWithError("a request failed");
                server::set_identify_detect({});
                return;
            }
            // With exceptions switched off, a malformed answer becomes a discarded value, which
            // fails the is_object test. Requiring three entries on both sides keeps a quick answer
            // with fewer crops out of the medians.
            const auto named = nlohmann::json::parse(answer.body, nullptr, false);
            if (!named.is_object() || named["detections"].size() != 3 || bare->size() != 3) {
                state.SkipWithError("three animals were not named on both sides");
                server::set_identify_detect({});
                return;
            }
            route_ms.push_back(std::chrono::duration<double, std::milli>(mid - start).count());
            bare_ms.push_back(std::chrono::duration<double, std::milli>(end - mid).count());
        }
    }
    // The detector function is set without a state argument, so it does not go away with the bed.
    // By now no round is left that needs it.
    server::set_identify_detect({});
    const double route = median(route_ms), bare = median(bare_ms);
    state.counters["route_ms"] = route;
    state.counters["analyse_ms"] = bare;
    state.counters["decode_ms"] = median(decode_ms);
    // This divides two medians; it is not the median of the rounds' ratios. The route also decodes
    // the photo: with 400 ms for the route, 300 for `analyse` and 60 for the decode, the ratio is
    // 1.33 and about 40 ms remain for the rest of the request.
    state.counters["ratio"] = route / bare;
    std::printf("phone identify of a %u x %u JPEG (%zu bytes), three animals: %.0f ms over TLS, "
                "%.0f ms for analyse on the decoded pixels, ratio %.2f (decode alone %.0f ms; "
                "medians of %zu)\n",
                WIDTH, HEIGHT, jpeg.size(), route, bare, route / bare, median(decode_ms),
                route_ms.size());
}

// The iteration count is fixed, so the library does not repeat the costly setup to find one. Its
// own time per iteration spans all seven rounds with both sides and the extra decode, so the
// counters are the figures to compare.
BENCHMARK(BM_PhoneIdentify12MpOverTls)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

} // namespace
