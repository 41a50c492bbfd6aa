// POST "/v1/frames" of an unchanged 1600 x 1200 frame (the skip path: decode, hash, catalog,
// identity and verdict under the writer, render stamp and run records) through the loopback
// server, against the bare JPEG decode and difference hash of the same bytes in the same run.
// Reports both medians and their ratio.
#include "bench/bench_size.hpp"
#include "bench/loopback_client.hpp"
#include "bench/state_bed.hpp"
#include "core/havrel_link/frame_verdict.hpp"
#include "core/inference/jpeg.hpp"
#include "desktop/v1/frame_form.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t WIDTH = 1600;
constexpr std::uint32_t HEIGHT = 1200;
constexpr std::string_view BOUNDARY = "benchFrame";

// Takes its samples by value, so sorting leaves the caller's order alone. Four samples give the
// one at index 2, the upper of the middle pair; no samples give 0.
double median_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A frame with enough structure for a meaningful hash: diagonal bands and a bright square.
std::string frame_jpeg() {
    // Three bytes per pixel, row by row: 1600 * 1200 * 3 = 5,760,000 bytes. Pixel (x, y) starts at
    // (y * 1600 + x) * 3.
    std::vector<std::uint8_t> rgb(std::size_t{WIDTH} * HEIGHT * 3);
    for (std::uint32_t y = 0; y < HEIGHT; ++y)
        for (std::uint32_t x = 0; x < WIDTH; ++x) {
            std::uint8_t* px = &rgb[(std::size_t{y} * WIDTH + x) * 3];
            const bool square = x > 500 && x < 900 && y > 300 && y < 700;
            // The bands stay within 0 to 199 in red, so the square at 250 stands out from them
            // wherever it lies.
            px[0] = square ? 250 : static_cast<std::uint8_t>((x + y) % 200);
            px[1] = static_cast<std::uint8_t>((x * 3) % 256);
            px[2] = static_cast<std::uint8_t>((y * 5) % 256);
        }
    auto jpeg = inference::encode_jpeg_rgb(rgb, WIDTH, HEIGHT, 90);
    return jpeg ? std::string(jpeg->begin(), jpeg->end()) : std::string();
}

// Serves twice: once to get the hash stored with the photo, then in each iteration as the
// reference work. Empty when the bytes do not decode.
std::optional<std::uint64_t> bare_hash(const std::string& jpeg) {
    auto decoded = inference::decode_jpeg_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
    if (!decoded) return std::nullopt;
    return havrel_link::dhash(decoded->pixels, decoded->width, decoded->height);
}

void BM_UnchangedFrameVsDecodeAndHash(benchmark::State& state) {
    // The request log writes two lines per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    const std::string jpeg = frame_jpeg();
    // Hashed from the encoded bytes, not from the raw pixels: JPEG is lossy, and the stored hash
    // has to come from the same pixels a decoder gets.
    const auto hash = bare_hash(jpeg);
    if (!hash) {
        state.SkipWithError("the frame could not be made");
        return;
    }
    bench_bed::StateBed bed;
    // The row that makes the posted frame a known one: its catalog and lr_id match "catalog" and
    // "external_id" in the meta part below, and its frame_phash is the hash of the very JPEG sent.
    const std::vector<std::string> fill = {
        "INSERT INTO catalogs (name, path, kind) VALUES ('Main', '/lr/Main.lrcat', 'lightroom')",
        "INSERT INTO images (lr_id, catalog, frame_phash) VALUES ('bench-1', 'Main', '" +
            server::phash_text(*hash) + "')",
    };
    if (!bed.start("wrenlo-frame-skip", fill) || !bed.serve()) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    const std::string meta =
        R"({"host":{"kind":"lightroom","catalog":"Main","external_id":"bench-1"},)"
        R"("render_sig":"s","render_sig_kind":"lr_develop"})";
    // Built once, outside the timed loop. Each part opens with "--benchFrame" and the body closes
    // with "--benchFrame--"; the image keeps its zero bytes because std::string carries its
    // length.
    std::string body;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"meta", meta}, {"image", jpeg}})
        body += "--" + std::string(BOUNDARY) + "\r\nContent-Disposition: form-data; name=\"" +
                name + "\"\r\n\r\n" + value + "\r\n";
    body += "--" + std::string(BOUNDARY) + "--\r\n";
    bench_bed::LoopbackClient client(
        bed.port, {{"Authorization", "Bearer " + bed.token},
                   {"Content-Type", "multipart/form-data; boundary=" + std::string(BOUNDARY)}});

    std::vector<double> route_ms, bare_ms;
    for (auto _ : state) {
        auto started = Clock::now();
        auto answer = client.send("POST", "/v1/frames", body);
        route_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (answer.status != 200) {
            state.SkipWithError("the frame was not skipped");
            return;
        }
        // The clock restarts after the status check, so neither figure includes it.
        started = Clock::now();
        // Comparing optionals also catches a failed decode, as an empty one differs from the
        // stored hash.
        if (bare_hash(jpeg) != hash) {
            state.SkipWithError("the bare hash changed");
            return;
        }
        bare_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["route_median_ms"] = median_ms(route_ms);
    state.counters["decode_hash_median_ms"] = median_ms(bare_ms);
    // With medians of 12 ms and 8 ms this gives 1.5; a zero reference gives 0 instead of a
    // division by zero.
    state.counters["route_over_decode_hash"] =
        median_ms(bare_ms) > 0 ? median_ms(route_ms) / median_ms(bare_ms) : 0;
    state.counters["frame_bytes"] = static_cast<double>(jpeg.size());
}

// A minimum time lets the library call the function again with more iterations, and each call
// builds its own store, server and sample lists.
BENCHMARK(BM_UnchangedFrameVsDecodeAndHash)->Unit(benchmark::kMillisecond)->MinTime(bench_bed::min_time(2.0));

} // namespace
