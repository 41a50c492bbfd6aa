// GET of the largest page file through the local server, sent plain (decompressed per request)
// and as stored Brotli, each reported as a ratio to a bare BrotliDecoderDecompress of the same
// entry measured in the same run.
#include "desktop/app_assets/asset_table.hpp"
#include "desktop/server/listener.hpp"
#include "desktop/server/routes.hpp"
#include "desktop/shell/browser_shell.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t PLAIN_SIZE = 6 * 1024 * 1024; // about one user guide

/// A guide-like page: words from a small vocabulary in random order, with markup.
std::string guide_text() {
    static const char* words[] = {"the",     "heron",  "wader", "photo", "species", "wing",
                                  "<p>",     "</p>",   "range", "lake",  "catalog", "keyword",
                                  "<h2>",    "</h2>",  "eye",   "focus", "shore",   "nest"};
    // The fixed seed gives the same word sequence in every run, so the text and its compressed
    // size stay comparable between runs.
    std::mt19937 random(7);
    std::string text = "<!doctype html><html><body>";
    // Stops at the first length that reaches PLAIN_SIZE. The longest word with its space is 8
    // bytes, so the text can run up to 7 bytes over; callers take the real length from the string.
    while (text.size() < PLAIN_SIZE) {
        text += words[random() % std::size(words)];
        text += ' ';
    }
    return text;
}

// Owns the compressed page, the table that serves it and the running server. The shell keeps a
// pointer to table, so table is declared before shell and http: members are destroyed in reverse
// order, and the table goes after both.
struct Fixture {
    std::filesystem::path home;
    app_assets::AssetTable table;
    std::shared_ptr<shell::BrowserShell> shell;
    std::unique_ptr<server::HttpServer> http;
    std::string compressed;
    std::size_t plain_size = 0;
    double bare_seconds = 0;

    Fixture() {
        // The process id keeps two benchmark runs on one machine out of each other's directory.
        home = std::filesystem::temp_directory_path() / ("wrenlo-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        const std::string plain = guide_text();
        plain_size = plain.size();
        // Kept as a member as well as placed in the table, so that the bare decompression and the
        // server work on the same bytes.
        compressed = *app_assets::brotli_compress(plain);
        table = app_assets::AssetTable::owning(
            {{"/index.html", "text/html", *app_assets::brotli_compress("<p>page</p>")},
             {"/guide/en.html", "text/html", compressed}});
        // Needs compressed and plain_size to be set already, and runs before the server starts so
        // that its threads do not compete with the reference.
        bare_seconds = measure_bare();

        // Port 0 lets the system pick a free port. Binding comes before the shell is built because
        // the shell's options need the number chosen.
        http = std::move(*server::HttpServer::bind(0));
        shell::BrowserShell::Options options;
        options.assets = &table;
        options.port = http->port();
        shell = std::make_shared<shell::BrowserShell>(std::move(options));
        server::ServerOptions server_options;
        server_options.app_support_dir = home;
        server_options.browser_shell = shell;
        http->start(std::make_shared<const server::Router>(
            server::build_router(server::ServerState(std::move(server_options)))));
    }
    ~Fixture() {
        // The server uses home as its support directory, so it is stopped before the directory is
        // removed.
        http->stop();
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    /// The fastest of several bare decompressions, in seconds.
    double measure_bare() const {
        // Allocated once and exactly as large as the decoded page, so allocation stays outside the
        // timed part.
        std::string out(plain_size, '\0');
        double best = 1e9;
        for (int i = 0; i < 10; ++i) {
            // The decoder reads this as the buffer's capacity and overwrites it with the decoded
            // length, so it is set again before each call.
            std::size_t size = out.size();
            const auto start = std::chrono::steady_clock::now();
            BrotliDecoderDecompress(compressed.size(),
                                    reinterpret_cast<const uint8_t*>(compressed.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data()));
            benchmark::DoNotOptimize(out.data());
            // The minimum drops passes slowed by first touches of the buffer or by other
            // processes.
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                 start)
                                      .count());
        }
        return best;
    }
};

// Built on the first call and shared by all three benchmarks. They call it before their timing
// loops, so generating and compressing the page is never timed.
Fixture& fixture() {
    static Fixture instance;
    return instance;
}

/// GET on a fresh connection, reading the whole answer; returns the bytes read.
std::size_t get(std::uint16_t port, const std::string& accept) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t total = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        // "Connection: close" is what ends the read loop below: recv returns 0 once the server
        // closes its side. On a connection kept open the loop would go on waiting after the last
        // byte.
        const std::string request = "GET /app/guide/en HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                    "Connection: close\r\nAccept-Encoding: " +
                                    accept + "\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        std::vector<char> buffer(1 << 16);
        ssize_t n = 0;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Counts the status line and headers along with the body, and is 0 when the connection fails.
    return total;
}

// The accept value alone decides which form is requested. Seconds are summed by hand because the
// ratio counter needs them; each covers connecting, sending, reading to the end and closing.
void run_get(benchmark::State& state, const std::string& accept) {
    Fixture& f = fixture();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(get(f.http->port(), accept));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Mean time per GET over the fastest bare decompression: 30 ms against 20 ms gives 1.5.
    state.counters["ratio_to_bare_decompress"] =
        seconds / static_cast<double>(state.iterations()) / f.bare_seconds;
    state.counters["bare_decompress_ms"] = f.bare_seconds * 1000;
}

// "identity" asks for an unencoded body, which makes the server decompress the stored entry; "br"
// accepts it as stored.
void BM_GetLargestPlain(benchmark::State& state) { run_get(state, "identity"); }
void BM_GetLargestBrotli(benchmark::State& state) { run_get(state, "br"); }

// Puts the bare decompression in the result table as a time of its own. The ratios do not use it;
// they divide by the fixture's bare_seconds.
void BM_BareDecompress(benchmark::State& state) {
    Fixture& f = fixture();
    std::string out(f.plain_size, '\0');
    for (auto _ : state) {
        std::size_t size = out.size();
        BrotliDecoderDecompress(f.compressed.size(),
                                reinterpret_cast<const uint8_t*>(f.compressed.data()), &size,
                                reinterpret_cast<uint8_t*>(out.data()));
        benchmark::DoNotOptimize(out.data());
    }
}

BENCHMARK(BM_BareDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLargestPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLargestBrotli)->Unit(benchmark::kMillisecond);

} // namespace
