// What the download benchmarks share: a private folder served by the local HTTPS stand-in of
// the tests (the client pointed at its CA), incompressible generated files, the floor of any
// verified install (SHA-256 plus a copy of the same file) and the peak resident memory.
#pragma once

#include "core/hash/sha256.hpp"
#include "core/tests/support/test_support.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace download_bed {

namespace fs = std::filesystem;

/// The size asked by `variable` in MiB, else `default_mb`, in bytes.
inline std::uint64_t size_from_env(const char* variable, std::uint64_t default_mb) {
    const char* mb = std::getenv(variable);
    return (mb ? std::strtoull(mb, nullptr, 10) : default_mb) << 20;
}

inline double peak_rss_mb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

inline std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Appends `size` incompressible bytes to `out`, fed to `hasher` too.
inline void append_random(std::ofstream& out, std::uint64_t size, hash::Sha256& hasher) {
    std::vector<char> block(1 << 20);
    std::mt19937_64 random(7);
    for (std::uint64_t done = 0; done < size; done += block.size()) {
        for (std::size_t i = 0; i < block.size(); i += 8) {
            const auto value = random();
            std::memcpy(block.data() + i, &value, 8);
        }
        const std::size_t take = std::size_t(std::min<std::uint64_t>(block.size(), size - done));
        out.write(block.data(), std::streamsize(take));
        hasher.update(std::string_view(block.data(), take));
    }
}

/// A private folder (removed at the end) served over HTTPS from its "routes.json";
/// WRENLO_RESOURCE_SERVICE and WRENLO_CA_FILE point at it.
class LocalService {
public:
    LocalService() { fs::create_directories(dir); }
    ~LocalService() {
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    LocalService(const LocalService&) = delete;
    LocalService& operator=(const LocalService&) = delete;

    /// Starts the server once the files and routes are in place.
    void start(const std::string& routes) {
        std::ofstream(dir / "routes.json") << routes;
        const std::string script =
            (testing_support::source_dir() / "core/tests/support/resource_server.py").string();
        const std::string folder = dir.string();
        server_ = ::fork();
        if (server_ == 0) {
            ::execlp("python3", "python3", script.c_str(), folder.c_str(), nullptr);
            ::_exit(127);
        }
        for (int i = 0; i < 3000 && read_text(dir / "port").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::setenv("WRENLO_RESOURCE_SERVICE", root().c_str(), 1);
        ::setenv("WRENLO_CA_FILE", (dir / "ca.pem").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    }
    std::string root() const { return "https://127.0.0.1:" + read_text(dir / "port") + "/"; }

    fs::path dir = fs::temp_directory_path() / ("wrenlo-bench-" + std::to_string(::getpid()));

private:
    pid_t server_ = -1;
};

/// Reads the file once, hashing it, and writes a copy: what any verified install must do.
inline double hash_and_copy_seconds(const fs::path& source, const fs::path& copy) {
    const auto start = std::chrono::steady_clock::now();
    std::ifstream in(source, std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    hash::Sha256 hasher;
    while (in) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const auto got = std::size_t(in.gcount());
        hasher.update(std::string_view(buffer.data(), got));
        out.write(buffer.data(), std::streamsize(got));
    }
    out.close();
    benchmark::DoNotOptimize(hasher.finalize_hex());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace download_bed
