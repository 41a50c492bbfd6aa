// Metadata routing into files: `route_metadata_with` of a 20 MB folder JPEG, of a 72 MB
// Photoshop file and of a sidecar photo (database reads, facts, planning, Written records,
// Analysis block, one packet write, identity restamp with the file read back for its digests,
// journal notice) against a bare `xmp::write_packet_*` of the very packet the routing wrote, in
// the same run; reports both times and their ratio per destination, and for the photo files the
// read back alone (time, bytes, its share of the bare write). Each round changes the title
// template so that every routing really writes.
#include "bench/bench_size.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/pixel_sig/pixel_sig.hpp"
#include "core/raw_read/raw_read.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/meta_target.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/server_state.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Two adjacent raw literals that join into one JSON array with a single candidate; `start` stores
// it with each of the three photos.
constexpr const char* kFox = R"([{"label":"Vulpes vulpes","commonName":"Red Fox","confidence":0.9,)"
                             R"("taxonomy":{"genus":"Vulpes","family":"Canidae"}}])";

// A library of three photos in a directory of its own. `start` must have returned true before
// `created` is used by `set_title_template` or by a routing; after a false return the destructor
// still removes whatever was laid down.
struct RouteBed {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;

    bool start() {
        // The process id keeps runs that overlap apart, and the removal below clears what an
        // earlier process with the same id may have left.
        dir = std::filesystem::temp_directory_path() / ("wrenlo-metadata-route-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        // A noisy 15-megapixel frame at high quality: about 20 MB of JPEG.
        const auto bytes = fixtures::jpeg(4800, 3200, std::nullopt, 97, 255);
        // Both names get identical bytes: the routing writes into one file and the bare write into
        // the other, so neither works on a file the other has changed.
        for (const char* name : {"big.jpg", "bare.jpg"}) std::ofstream(dir / name, std::ios::binary).write(
            reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A 24-megapixel 8-bit RGB document stored raw, of noise: about 72 MB.
        fixtures::PsdSpec psd;
        // 6000 x 4000 samples in three planes of one byte each give 72,000,000 bytes.
        psd.width = 6000;
        psd.height = 4000;
        // A fixed seed gives the same document in every run. The state is carried from plane to
        // plane, so the planes differ.
        std::uint32_t noise = 1;
        for (int plane = 0; plane < 3; ++plane) {
            fixtures::Buf samples(std::size_t(psd.width) * psd.height);
            // The unsigned product wraps at 32 bits, as the generator needs, and the shift keeps
            // the top byte, since the low bits of such a generator repeat after short periods. The
            // first step from 1 gives 1015568748, whose top byte is 60.
            for (auto& sample : samples) sample = std::uint8_t((noise = noise * 1664525u + 1013904223u) >> 24);
            psd.planes.push_back(std::move(samples));
        }
        const auto psd_bytes = fixtures::psd(psd);
        for (const char* name : {"big.psd", "bare.psd"}) std::ofstream(dir / name, std::ios::binary).write(
            reinterpret_cast<const char*>(psd_bytes.data()), static_cast<std::streamsize>(psd_bytes.size()));
        // Four bytes are enough here because this photo's packet goes to side.xmp beside it.
        // Neither side.xmp nor bare.xmp is laid down, so the first round of both writes starts
        // without a file.
        for (const char* name : {"side.tif"}) std::ofstream(dir / name) << "tiff";
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) return false;
        auto conn = db::Connection::connect(*database);
        // The migrations come first because the inserts below need the tables they create.
        if (!conn || !database_migrations::run_migrations(*conn)) return false;
        if (!conn->execute("INSERT INTO catalogs (name, kind) VALUES ('Folder', 'folder')")) return false;
        for (const char* id : {"big", "side", "psd"}) {
            const std::string name = std::string(id) == "big" ? "big.jpg" : std::string(id) == "psd" ? "big.psd" : "side.tif";
            const std::string file = (dir / name).string();
            // The returned key ties the detection to its image; `lr_id` is the name by which
            // `route_vs_bare` later asks for the photo.
            auto row = conn->execute("INSERT INTO images (lr_id, catalog, lr_path) VALUES (?, 'Folder', ?) RETURNING id",
                                     {std::string(id), file});
            if (!row || row->row_count() == 0) return false;
            if (!conn->execute("INSERT INTO detections (image_id, state, validated_species, candidates) "
                               "VALUES (?, 'validated', 'Vulpes vulpes', ?)",
                               {*row->get_int64(0, 0), std::string(kFox)}))
                return false;
        }
        for (const char* key : {"sync.title.enabled", "sync.description.enabled"})
            if (!database_migrations::set_setting(*conn, key, "1")) return false;
        // The connection is moved away here, so all direct inserts have to come before this line;
        // later writes go through the writer lock.
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) return false;
        server::ServerOptions options;
        options.app_support_dir = dir / "app-support";
        server::CreateArgs args{std::move(*handles), std::nullopt, dir / "thumbnails", std::move(options), {}, {}};
        // Answers every lookup with nothing, so variables set on the machine do not reach the
        // server through this function.
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        // JPEG and Photoshop files have switches of their own beside the general one; all three
        // are turned on because the benchmarks expect packets inside both kinds of file.
        created->state.app()->settings.with([](server::ServerSettings& s) {
            s.auto_write_keywords = true;
            s.auto_write_keywords_jpeg = true;
            s.auto_write_keywords_psd = true;
        });
        return true;
    }

    // Runs between rounds, outside the clocks. The lock is released on return, before the routing
    // begins.
    void set_title_template(const std::string& text) {
        auto writer = created->state.app()->db.writer.lock();
        (void)database_migrations::set_setting(writer.conn(), "sync.title.template", text);
        (void)database_migrations::set_setting(writer.conn(), "sync.title.mode", "replace");
    }

    ~RouteBed() {
        // The state goes first because its database file lies in the directory that is removed
        // next.
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

/// Routes `lr_id` against writing its final packet bare into `bare` (a copy of the destination).
void route_vs_bare(benchmark::State& state, const char* lr_id, server::MetaTarget::Kind kind) {
    RouteBed bed;
    if (!bed.start()) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    using Kind = server::MetaTarget::Kind;
    // The destination is worked out here and not asked of the routing. If the two disagreed, the
    // packet would not be found in this file and the benchmark would stop with an error.
    const std::filesystem::path file = kind == Kind::JpegEmbedded ? bed.dir / "big.jpg"
                                       : kind == Kind::PsdEmbedded ? bed.dir / "big.psd"
                                                                   : bed.dir / "side.xmp";
    const server::MetaTarget target{kind, file};
    const std::filesystem::path bare = kind == Kind::JpegEmbedded ? bed.dir / "bare.jpg"
                                       : kind == Kind::PsdEmbedded ? bed.dir / "bare.psd"
                                                                   : bed.dir / "bare.xmp";
    double routed_s = 0, bare_s = 0, read_back_s = 0;
    std::uint64_t read_back_bytes = 0;
    int round = 0;
    for (auto _ : state) {
        // Round 0 ends the title in "#0", round 1 in "#1", so the packet differs from the one
        // already in the file.
        bed.set_title_template("{common-name-summary} #" + std::to_string(round++));
        auto started = Clock::now();
        server::route_metadata_with(bed.created->state, lr_id, false, nullptr);
        routed_s += std::chrono::duration<double>(Clock::now() - started).count();
        // Read between the two clocks and charged to neither. The first test catches a failed
        // read, the second a file without a packet.
        auto packet = target.packet();
        if (!packet || !*packet) {
            state.SkipWithError("the routing wrote no packet");
            return;
        }
        started = Clock::now();
        // The bare file still holds the packet of the round before, just as the routed file does,
        // so both writes replace a packet of the same origin.
        auto written = kind == Kind::JpegEmbedded  ? xmp::write_packet_jpeg(bare, **packet)
                       : kind == Kind::PsdEmbedded ? xmp::write_packet_psd(bare, **packet)
                                                   : xmp::write_packet_sidecar(bare, **packet);
        bare_s += std::chrono::duration<double>(Clock::now() - started).count();
        if (!written) {
            state.SkipWithError(written.error().message.c_str());
            return;
        }
        // A sidecar has no picture data to read back; its sums stay at zero and the counters for
        // them are left out below.
        if (kind == Kind::Sidecar) continue;
        // What the restamp adds to a photo file's write: the file read back and its digests.
        started = Clock::now();
        // Reads the bare copy, which by now holds the same picture and the same packet as the
        // routed file.
        auto read = raw_read::read_for_analysis(bare);
        if (!read) {
            state.SkipWithError(read.error().message.c_str());
            return;
        }
        // The digests are computed inside the clock, so `read_back_s` covers reading and hashing
        // together.
        benchmark::DoNotOptimize(pixel_sig::digests(read->bytes));
        read_back_s += std::chrono::duration<double>(Clock::now() - started).count();
        read_back_bytes += read->bytes_read;
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["routed_ms"] = routed_s * 1000.0 / rounds;
    state.counters["bare_ms"] = bare_s * 1000.0 / rounds;
    state.counters["routed_over_bare"] = bare_s > 0 ? routed_s / bare_s : 0;
    if (kind != Kind::Sidecar) {
        state.counters["read_back_ms"] = read_back_s * 1000.0 / rounds;
        // Mean per round in millions of bytes: 200,000,000 bytes over 10 rounds give 20.
        state.counters["read_back_mb"] = static_cast<double>(read_back_bytes) / 1e6 / rounds;
        // Measured against the bare write and not the routed time, so it can be compared directly
        // with `routed_over_bare`.
        state.counters["read_back_over_bare"] = bare_s > 0 ? read_back_s / bare_s : 0;
    }
    std::error_code ec;
    // Taken after the last round, so the size includes the packet; the `error_code` form keeps a
    // failed lookup from throwing.
    state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(target.path, ec)) / 1e6;
}

// The id passed here and in the two functions below must be one that `start` inserted, and its
// kind must fit the file stored under that id.
void BM_RouteJpeg20MbVsBareWrite(benchmark::State& state) {
    route_vs_bare(state, "big", server::MetaTarget::Kind::JpegEmbedded);
}
BENCHMARK(BM_RouteJpeg20MbVsBareWrite)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(10));

void BM_RoutePsd72MbVsBareWrite(benchmark::State& state) {
    route_vs_bare(state, "psd", server::MetaTarget::Kind::PsdEmbedded);
}
BENCHMARK(BM_RoutePsd72MbVsBareWrite)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(10));

void BM_RouteSidecarVsBareWrite(benchmark::State& state) {
    route_vs_bare(state, "side", server::MetaTarget::Kind::Sidecar);
}
BENCHMARK(BM_RouteSidecarVsBareWrite)->Unit(benchmark::kMillisecond)->Iterations(bench_bed::runs(50));

} // namespace
