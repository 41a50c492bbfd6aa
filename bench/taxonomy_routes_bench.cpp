// POST "/taxonomy/common-names" with 500 species names and a cascade of three languages through
// the real loopback server, against its two core steps alone in the same run: the taxonomy's
// cascade lookup of the same names and the read of the user's choices of their nodes. Reports
// the median of each and their ratio (the cost of HTTP, JSON and the route's further lookups).
#include "core/database/database_migrations.hpp"
#include "core/database/name_choices.hpp"
#include "core/db/database_handles.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "core/tests/support/taxonomy_fixture.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/local_auth.hpp"
#include "desktop/server/serve.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/tests/server/http_client.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int kSpecies = 500;
using Clock = std::chrono::steady_clock;

// 500 species of one genus, each with a French, a German and two English names; one in five
// without a German name, so the cascade falls through.
std::string species_sql() {
    const std::string n = std::to_string(kSpecies);
    return "INSERT INTO nodes SELECT 100000 + i, 'species', 'Benchus species' || i, 6, 'accepted', "
           "NULL, "
           "'Animalia', 'Chordata', 'Aves', 'Passeriformes', 'Paridae', 'Benchus', 'species' || i, "
           "false, "
           "NULL, NULL, NULL FROM range(" +
           n +
           ") t(i);"
           "INSERT INTO vernacular_names SELECT 100000 + i * 4 + k, 100000 + i, "
           "CASE k WHEN 0 THEN 'Bench Bird ' || i WHEN 1 THEN 'Oiseau ' || i WHEN 2 THEN 'Vogel ' "
           "|| i "
           "ELSE 'Other Bench Bird ' || i END, CASE k WHEN 0 THEN 'en' WHEN 1 THEN 'fr' WHEN 2 "
           "THEN 'de' "
           "ELSE 'en' END, 'ioc', k = 0, 1, true FROM range(" +
           n +
           ") t(i), range(4) u(k) "
           "WHERE NOT (k = 2 AND i % 5 = 0);";
}

struct RouteBed {
    std::filesystem::path dir;
    std::optional<server::CreatedState> created;
    std::unique_ptr<server::HttpServer> server;
    std::string token;
    std::vector<std::string> names;

    bool start() {
        dir = std::filesystem::temp_directory_path() /
              ("wrenlo-taxonomy-routes-bench-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
        testing_support::TaxonomyFixtureOptions options;
        options.extra_taxonomy_sql = {species_sql()};
        auto files = testing_support::write_taxonomy_fixture(dir / "taxonomy", options);
        if (!files) return false;
        auto tax = taxonomy::TaxonomyDb::open(files->taxonomy);
        if (!tax) return false;
        auto database = db::Database::open(dir / "wrenlo.duckdb");
        if (!database) return false;
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) return false;
        // The user chose a name for one species in ten.
        if (!conn->exec("INSERT INTO species_name_choice (node_id, language, name) SELECT 100000 + "
                        "i, 'de', "
                        "'Gewählt ' || i FROM range(0, " +
                        std::to_string(kSpecies) + ", 10) t(i)"))
            return false;
        auto handles = db::build_database_handles(std::move(*conn));
        if (!handles) return false;
        server::ServerOptions server_options;
        server_options.app_support_dir = dir / "app-support";
        server::CreateArgs args{std::move(*handles),
                                std::move(*tax),
                                dir / "thumbnails",
                                std::move(server_options),
                                {},
                                {}};
        args.env = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
        created.emplace(server::ServerState::create(std::move(args)));
        token = server::local_auth::token(dir / "app-support");
        server::ServeConfig config;
        config.port = 0;
        config.background_work = false;
        auto started = server::start_server(created->state, config);
        if (!started) return false;
        server = std::move(*started);
        for (int i = 0; i < kSpecies; ++i)
            names.push_back("Benchus species" + std::to_string(i));
        return true;
    }
    ~RouteBed() {
        if (server) server->stop();
        created.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void BM_CommonNamesRouteVsLookup(benchmark::State& state) {
    RouteBed bed;
    if (!bed.start()) {
        state.SkipWithError("bench bed could not be set up");
        return;
    }
    const std::vector<std::string> cascade = {"de", "fr", "en"};
    const std::string body = nlohmann::json{{"names", bed.names}, {"langs", cascade}}.dump();
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Authorization", "Bearer " + bed.token}, {"Content-Type", "application/json"}};
    test_http::Connection client(bed.server->port());
    server::AppState& app = *bed.created->state.app();

    std::vector<double> route_ms, bare_ms;
    for (auto _ : state) {
        auto started = Clock::now();
        test_http::Answer answer = client.request("POST", "/taxonomy/common-names", headers, body);
        route_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (!answer.ok || answer.status != 200) {
            state.SkipWithError("the route failed");
            return;
        }

        started = Clock::now();
        {
            auto conn = app.db.read_pool.lock();
            std::lock_guard lock(app.taxonomy_mutex);
            auto found = app.taxonomy->common_names_cascade(bed.names, cascade);
            auto ids = app.taxonomy->node_ids_for(bed.names);
            if (!found || !ids) {
                state.SkipWithError("the lookup failed");
                return;
            }
            std::vector<std::int64_t> node_ids;
            for (const auto& [name, id] : *ids)
                node_ids.push_back(id);
            benchmark::DoNotOptimize(database_migrations::species_name_choices(*conn, node_ids));
        }
        bare_ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    }
    state.counters["route_median_ms"] = median(route_ms);
    state.counters["lookup_median_ms"] = median(bare_ms);
    state.counters["route_over_lookup"] =
        median(bare_ms) > 0 ? median(route_ms) / median(bare_ms) : 0;
}
BENCHMARK(BM_CommonNamesRouteVsLookup)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace
