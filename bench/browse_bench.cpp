// The photo browser over a generated store of 100,000 photos and 160,000 detections.
// Core: the browse results with the species count (full path), without it and with a 200 limit
// (first-page path), with a species filter, and with a catalog and a folder; beside each, the
// same statements and binds run bare on DuckDB's C interface, reading every value ("Reference").
// Routes: GET "/browse-shots" in the same cases, with 8 ids, lean (against the full
// "stats_off_limit_200"), then
// "/filter/options", "/image-ids", "/tree" (unscoped and one catalog) and "/collections" (200
// collections of 500 members), through the real server on loopback (keep-alive, no
// compression); each request is timed alternately with its statements run bare in the same
// process, and the case reports both medians, their ratio, the rows and the answer's bytes.
#include "bench/bench_size.hpp"
#include "bench/loopback_client.hpp"
#include "bench/state_bed.hpp"
#include "core/collections/browse_query.hpp"
#include "core/collections/browse_results.hpp"
#include "core/collections/collection_list.hpp"
#include "core/collections/member_detections.hpp"
#include "core/collections/shot_raw.hpp"
#include "core/database/database_migrations.hpp"
#include "core/db/reference_scan.hpp"
#include "core/tests/support/detection_store.hpp"
#include "desktop/browse/browse_filter_params.hpp"
#include "desktop/browse/filter_options.hpp"
#include "desktop/browse/image_ids.hpp"
#include "desktop/browse/tree_scan.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/store_views/card_scope.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using Params = std::map<std::string, std::string>;

const std::size_t PHOTOS = bench_bed::sized<std::size_t>(100'000);
const std::size_t DETECTIONS = bench_bed::sized<std::size_t>(160'000);
constexpr float FLOOR = 0.5f;
constexpr int ROUTE_ROUNDS = 5;
constexpr int COLLECTIONS = 200;
constexpr int MEMBERS = 500;

struct Case {
    const char* name;
    Params params;
    bool stats;
};

const Case CASES[] = {
    {"stats_on", {{"limit", "200"}}, true},
    {"stats_off_limit_200", {{"limit", "200"}}, false},
    {"species", {{"limit", "200"}, {"species", "Vulpes vulpes"}}, false},
    {"catalog_dir", {{"limit", "200"}, {"catalog", "Catalog 2"}, {"dir", "2024/trip-5"}}, false},
};

/// A browse request of the route benchmark: its keys exactly as sent.
struct RouteCase {
    const char* name;
    Params params;
};

const RouteCase ROUTE_CASES[] = {
    {"default", {{"limit", "200"}}},
    {"stats_off_limit_200", {{"limit", "200"}, {"stats", "0"}}},
    {"species", {{"limit", "200"}, {"species", "Vulpes vulpes"}}},
    {"catalog_dir", {{"limit", "200"}, {"catalog", "Catalog 2"}, {"dir", "2024/trip-5"}}},
    {"ids_8",
     {{"ids", "gen-3,gen-17,gen-256,gen-1024,gen-4096,gen-9001,gen-31337,gen-77777"},
      {"stats", "0"}}},
    {"lean_stats_off", {{"limit", "200"}, {"stats", "0"}, {"lean", "1"}}},
};

/// The generated store, the state over it and the running server, built once per run.
struct Env {
    bench_bed::StateBed bed;
    std::string error;

    Env() {
        const std::filesystem::path& dir = bed.open_folder("wrenlo-browse-bench");
        if (auto failed = generate(dir / "wrenlo.duckdb")) {
            error = *failed;
            return;
        }
        if (!bed.start_in_folder({}) || !bed.serve()) error = "cannot start the server";
    }

    /// Writes the generated store; the error text when that fails.
    static std::optional<std::string> generate(const std::filesystem::path& file) {
        auto database = db::Database::open(file);
        if (!database) return database.error().message;
        auto conn = db::Connection::connect(*database);
        if (!conn || !database_migrations::run_migrations(*conn)) return "cannot migrate the store";
        try {
            testing_support::generate_detection_store(*conn, PHOTOS, DETECTIONS);
        } catch (const std::exception& e) {
            return e.what();
        }
        // Develop signatures on two photos of three, so that "/image-ids" writes its map.
        if (!conn->exec("UPDATE images SET develop_sig = 'sig-' || id WHERE id % 3 <> 0"))
            return "cannot write develop signatures";
        // The collections of "Catalog 1", each of 500 photos spread over the library.
        if (!conn->execute("INSERT INTO lr_collections (id, catalog, lr_local_id, name, set_path, "
                           "kind, photo_count) SELECT 'Catalog 1:' || c, 'Catalog 1', c::VARCHAR, "
                           "'Collection ' || c, 'Set ' || (c % 10), 'manual', ? FROM range(?) t(c)",
                           {MEMBERS, COLLECTIONS}) ||
            !conn->execute("INSERT INTO lr_collection_members SELECT 'Catalog 1:' || c, 'gen-' || "
                           "((c * 7919 + k * 197) % ?) FROM range(?) t(c), range(?) u(k)",
                           {static_cast<std::int64_t>(PHOTOS), COLLECTIONS, MEMBERS}))
            return "cannot write the collections";
        return std::nullopt;
    }

    server::AppState& app() { return bed.app(); }
};

Env& env() {
    static Env instance;
    return instance;
}

/// Mean seconds per iteration of each core case and of its reference, for the ratio.
std::map<std::string, double>& means() {
    static std::map<std::string, double> m;
    return m;
}

/// The statements the browse runs for a filter: the detection statement on the full path; the
/// light statement and the page's restricted statement on the first-page path.
std::vector<collections::BoundSql> statements_of(db::Connection& conn, const Params& params,
                                                 bool stats) {
    const collections::BrowseFilter filter = server::build_browse_filter(params, FLOOR);
    const bool first_page =
        !stats && filter.limit && filter.classes.empty() && filter.fams.empty() && !filter.species;
    if (!first_page)
        return {collections::with_animal_query(filter, collections::SHOT_DETECTION_SELECT)};
    std::vector<collections::BoundSql> out{
        collections::with_animal_query(filter, collections::page_first_shots::LIGHT_SELECT)};
    auto page = collections::page_first_shots::read_page(conn, filter);
    if (page && !page->entries.empty()) {
        std::vector<std::string> ids;
        for (const auto& entry : page->entries)
            ids.push_back(entry.lr_id);
        out.push_back(
            collections::with_animal_query(filter, collections::SHOT_DETECTION_SELECT, &ids));
    }
    return out;
}

/// Runs every statement bare; false (with the error skipped on `state`) when one fails.
bool scan_bare(benchmark::State& state, db::Connection& conn,
               const std::vector<collections::BoundSql>& statements, db::ScanCount& last) {
    for (const auto& [sql, binds] : statements) {
        auto scanned = db::scan_all_values(conn, sql, binds);
        if (!scanned) {
            state.SkipWithError(scanned.error().message.c_str());
            return false;
        }
        last = *scanned;
        benchmark::DoNotOptimize(scanned->checksum);
    }
    return true;
}

void record_mean(benchmark::State& state, const std::string& key, double seconds) {
    means()[key] = seconds / static_cast<double>(state.iterations());
}

void BM_Browse(benchmark::State& state) {
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    const collections::BrowseFilter filter = server::build_browse_filter(c.params, FLOOR);
    db::ReadGuard conn = e.app().db.read_pool.lock();
    std::size_t rows = 0;
    std::size_t total = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto result = collections::browse_shots_and_species(*conn, filter, c.stats);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (!result) {
            state.SkipWithError(result.error().message.c_str());
            return;
        }
        rows = result->rows.size();
        total = result->total;
        benchmark::DoNotOptimize(result);
    }
    record_mean(state, c.name, seconds);
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["total"] = static_cast<double>(total);
    auto reference = means().find(std::string(c.name) + "/reference");
    if (reference != means().end() && reference->second > 0)
        state.counters["ratio"] = means()[c.name] / reference->second;
}

void BM_Reference(benchmark::State& state) {
    Env& e = env();
    if (!e.error.empty()) {
        state.SkipWithError(e.error.c_str());
        return;
    }
    const Case& c = CASES[state.range(0)];
    state.SetLabel(c.name);
    db::ReadGuard conn = e.app().db.read_pool.lock();
    const auto statements = statements_of(*conn, c.params, c.stats);
    db::ScanCount last;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!scan_bare(state, *conn, statements, last)) return;
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    record_mean(state, std::string(c.name) + "/reference", seconds);
    state.counters["values"] = static_cast<double>(last.values);
}

std::string percent_byte(char ch) {
    static const char* const HEX = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(ch);
    return {'%', HEX[byte >> 4], HEX[byte & 15]};
}

std::string url_encoded(const Params& params) {
    std::string out;
    for (const auto& [key, value] : params) {
        out += out.empty() ? "?" : "&";
        out += key + "=";
        for (char ch : value) {
            if (std::isalnum(static_cast<unsigned char>(ch)) || ch == '-' || ch == '_' ||
                ch == '.' || ch == ',')
                out += ch;
            else
                out += percent_byte(ch);
        }
    }
    return out;
}

double median_ms(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2] * 1e3;
}

std::uint64_t leading_count(const std::string& body) {
    constexpr std::string_view key = "\"count\":";
    const auto at = body.find(key);
    return at == std::string::npos ? 0 : std::strtoull(body.c_str() + at + key.size(), nullptr, 10);
}

/// Times `target` through the server and `statements` bare, alternately, and reports both
/// medians with their ratio, the rows of the answer and its bytes.
void route_against_bare(benchmark::State& state, const std::string& target,
                        const std::vector<collections::BoundSql>& statements) {
    Env& e = env();
    bench_bed::LoopbackClient client(e.bed.port, {{"Authorization", "Bearer " + e.bed.token}});
    db::ScanCount last;
    std::vector<double> route_s, bare_s;
    std::string body;
    for (auto _ : state) {
        for (int round = 0; round < ROUTE_ROUNDS; ++round) {
            auto start = Clock::now();
            auto answer = client.send("GET", target);
            route_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (answer.status != 200) {
                state.SkipWithError(
                    ("answer " + std::to_string(answer.status) + ": " + answer.body.substr(0, 200))
                        .c_str());
                return;
            }
            body = std::move(answer.body);
            db::ReadGuard conn = e.app().db.read_pool.lock();
            start = Clock::now();
            if (!scan_bare(state, *conn, statements, last)) return;
            bare_s.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        }
    }
    const double route_ms = median_ms(route_s);
    const double bare_ms = median_ms(bare_s);
    state.counters["route_ms"] = route_ms;
    state.counters["bare_ms"] = bare_ms;
    state.counters["ratio"] = bare_ms > 0 ? route_ms / bare_ms : 0;
    state.counters["rows"] = static_cast<double>(leading_count(body));
    state.counters["bare_rows"] = static_cast<double>(last.rows);
    state.counters["answer_bytes"] = static_cast<double>(body.size());
}

bool env_ready(benchmark::State& state) {
    // The request log writes two lines per request to stderr: keep them off the terminal.
    std::freopen("/dev/null", "w", stderr);
    Env& e = env();
    if (e.error.empty()) return true;
    state.SkipWithError(e.error.c_str());
    return false;
}

void BM_BrowseRoute(benchmark::State& state) {
    if (!env_ready(state)) return;
    const RouteCase& c = ROUTE_CASES[state.range(0)];
    state.SetLabel(c.name);
    const auto stats = c.params.find("stats");
    const bool with_stats =
        stats == c.params.end() || (stats->second != "0" && stats->second != "false");
    std::vector<collections::BoundSql> statements;
    {
        db::ReadGuard conn = env().app().db.read_pool.lock();
        statements = statements_of(*conn, c.params, with_stats);
    }
    route_against_bare(state, "/browse-shots" + url_encoded(c.params), statements);
}

void BM_FilterOptionsRoute(benchmark::State& state) {
    if (!env_ready(state)) return;
    std::vector<collections::BoundSql> statements;
    for (auto& s : server::filter_option_statements(server::CardScope::from_params({}), FLOOR))
        statements.emplace_back(std::move(s.sql), std::move(s.binds));
    route_against_bare(state, "/filter/options", statements);
}

void BM_ImageIdsRoute(benchmark::State& state) {
    if (!env_ready(state)) return;
    std::vector<collections::BoundSql> statements;
    for (auto sql : server::image_ids_statements(false))
        statements.emplace_back(std::string(sql), std::vector<db::Param>{});
    route_against_bare(state, "/image-ids", statements);
}

const RouteCase TREE_CASES[] = {
    {"unscoped", {}},
    {"catalog", {{"catalog", "Catalog 1"}}},
};

void BM_TreeRoute(benchmark::State& state) {
    if (!env_ready(state)) return;
    const RouteCase& c = TREE_CASES[state.range(0)];
    state.SetLabel(c.name);
    const server::CardScope scope = server::CardScope::from_params(c.params);
    const std::vector<collections::BoundSql> statements = {
        {server::tree_scan_sql(scope, false, server::tree_scan_needs_photos(scope)),
         scope.full_binds(FLOOR)}};
    route_against_bare(state, "/tree" + url_encoded(c.params), statements);
}

void BM_CollectionsRoute(benchmark::State& state) {
    if (!env_ready(state)) return;
    std::vector<collections::BoundSql> statements = {
        {collections::list_collections_sql(false), {}}};
    for (int k = 0; k < COLLECTIONS; ++k)
        statements.emplace_back(std::string(collections::MEMBER_DETECTIONS_SQL),
                                std::vector<db::Param>{"Catalog 1:" + std::to_string(k)});
    route_against_bare(state, "/collections", statements);
}

void cases(benchmark::internal::Benchmark* b) {
    for (std::size_t k = 0; k < std::size(CASES); ++k)
        b->Arg(static_cast<std::int64_t>(k));
}

void route_cases(benchmark::internal::Benchmark* b) {
    for (std::size_t k = 0; k < std::size(ROUTE_CASES); ++k)
        b->Arg(static_cast<std::int64_t>(k));
}

// The reference of each case runs first, so that the case can print its ratio.
BENCHMARK(BM_Reference)->Apply(cases)->Unit(benchmark::kMillisecond)->Repetitions(bench_bed::runs(5));
BENCHMARK(BM_Browse)->Apply(cases)->Unit(benchmark::kMillisecond)->Repetitions(bench_bed::runs(5));
BENCHMARK(BM_BrowseRoute)->Apply(route_cases)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOptionsRoute)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImageIdsRoute)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeRoute)->DenseRange(0, 1)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectionsRoute)->Iterations(bench_bed::runs(1))->Unit(benchmark::kMillisecond);

} // namespace
