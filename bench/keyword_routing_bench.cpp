// Keyword delivery into folder JPEGs: `route_kw_action` over 1,000 folder photos (catalog and
// kind lookup, embedded-packet edit, identity restamp, journal notice) against the bare
// `xmp::add_keywords_jpeg` on copies of the same files, in the same run; reports both times
// and their ratio.
#include "core/database/database_migrations.hpp"
#include "core/db/database_handles.hpp"
#include "core/tests/tools/image_fixtures.hpp"
#include "core/xmp/files.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/keywords/keyword_routing.hpp"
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
constexpr int kPhotos = 1'000;

struct RoutingBed {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;

    bool start() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-keyword-routing-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir / "routed");
        std::filesystem::create_directories(dir / "bare");
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) return false;
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) return false;
        const auto bytes = fixtures::jpeg(256, 256);
        const std::string jpeg(bytes.begin(), bytes.end());
        if (!conn->execute("INSERT INTO catalogs (name, kind) VALUES ('Folder', 'folder')")) return false;
        for (int i = 0; i < kPhotos; ++i) {
            const auto name = "p" + std::to_string(i) + ".jpg";
            for (const char* sub : {"routed", "bare"}) std::ofstream(dir / sub / name, std::ios::binary) << jpeg;
            if (!conn->execute("INSERT INTO images (lr_id, catalog, lr_path) VALUES (?, 'Folder', ?)",
                               {"p" + std::to_string(i), (dir / "routed" / name).string()}))
                return false;
        }
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) return false;
        server::ServerOptions options;
        options.app_support_dir = dir / "app-support";
        server::CreateArgs args{std::move(*handles), std::nullopt, dir / "thumbnails",
                                std::move(options), {}, {}};
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        created->state.app()->settings.with([](server::ServerSettings& s) {
            s.auto_write_keywords = true;
            s.auto_write_keywords_jpeg = true;
            s.auto_write_hierarchical = true;
        });
        return true;
    }
    ~RoutingBed() {
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_RouteKwActionVsBareJpegEdit(benchmark::State& state) {
    RoutingBed bed;
    if (!bed.start()) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    double routed_s = 0, bare_s = 0;
    int round = 0;
    for (auto _ : state) {
        const std::string species = "Species " + std::to_string(round++);
        auto started = Clock::now();
        for (int i = 0; i < kPhotos; ++i) {
            keywords::KwAction action;
            action.lr_id = "p" + std::to_string(i);
            action.lineage = {"Aves", species};
            action.writes = true;
            server::route_kw_action(bed.created->state, action, false, std::nullopt);
        }
        routed_s += std::chrono::duration<double>(Clock::now() - started).count();
        started = Clock::now();
        for (int i = 0; i < kPhotos; ++i)
            (void)xmp::add_keywords_jpeg(bed.dir / "bare" / ("p" + std::to_string(i) + ".jpg"),
                                         {"Wrenlo Tree Of Life", "Aves", species});
        bare_s += std::chrono::duration<double>(Clock::now() - started).count();
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["routed_ms"] = routed_s * 1000.0 / rounds;
    state.counters["bare_ms"] = bare_s * 1000.0 / rounds;
    state.counters["routed_over_bare"] = bare_s > 0 ? routed_s / bare_s : 0;
}
BENCHMARK(BM_RouteKwActionVsBareJpegEdit)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
