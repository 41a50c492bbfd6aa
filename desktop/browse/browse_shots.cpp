// The browse routes: the request's keys, the empty-ids answer, the filter with the detector
// floor, and the worker that picks a read pool, runs the browse and writes the shots.
#include "desktop/browse/browse_shots.hpp"

#include "core/collections/browse_results.hpp"
#include "desktop/browse/browse_filter_params.hpp"
#include "desktop/browse/job_answer.hpp"
#include "desktop/browse/shot_json.hpp"
#include "desktop/home/home_cache/cached_read_json.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/store_views/card_scope.hpp"
#include "desktop/store_views/section_sets.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <expected>
#include <shared_mutex>

namespace server {
namespace {

using nlohmann::json;

// Answers the photo browser's requests for shots. Both routes reduce their input to one map of
// texts and meet in browse_shots_impl, which answers at once when "ids" names nothing, and
// otherwise builds a job and runs it on the calling thread. The worker takes its locks, picks a
// pool from the filter, queries, and writes the JSON. These counters are indexed by the numeric
// value of BrowsePool, so a new pool needs another slot.
std::array<std::atomic<std::uint64_t>, 2> browse_worker_counts{};

// Compares the characters directly, which avoids the locale and the undefined behaviour of
// std::isspace on negative char values.
bool browse_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Whether a present "ids" value names no id: every comma-separated piece is blank.
bool browse_names_no_id(std::string_view ids) {
    // An empty value passes as well, since the loop finds nothing to reject; " , ," names no id,
    // but "0" does.
    for (char c : ids)
        if (c != ',' && !browse_blank(c)) return false;
    return true;
}

// The keys travel with the finished filter because the worker reads the card scope from them again
// to build the section map.
struct BrowseJob {
    collections::BrowseFilter filter;
    std::map<std::string, std::string> params;
    float floor = 0;
    bool stats = true;
    bool lean = false;
};

// The worker: a read permit, a pool connection, the query, then the shots under one lock of the
// species numbers; released in reverse order before the answer is written out. The error is the
// query's text.
std::expected<json, std::string> run_browse(AppState& app, BrowseJob job) {
    // Held shared, so browses run side by side, while an exclusive holder of the gate has to wait
    // until they finish.
    std::shared_lock gate(app.removal_gate);
    std::shared_lock permit(app.read_semaphore);
    const BrowsePool pool = browse_pool_for(job.filter);
    db::ReadGuard conn =
        pool == BrowsePool::interactive ? app.db.interactive_pool.lock() : app.db.read_pool.lock();
    // Counted once the connection is held, so a worker still waiting for one is not included.
    // Relaxed order is enough for a plain tally that guards no other data.
    browse_worker_counts[static_cast<std::size_t>(pool)].fetch_add(1, std::memory_order_relaxed);
    // This must come before the query, which receives the map inside the filter. The floor is the
    // same one the filter was built with.
    if (!job.filter.fams.empty())
        job.filter.section_map = scope_section_map(*conn, CardScope::from_params(job.params),
                                                   job.floor, job.filter.groups);
    auto result = collections::browse_shots_and_species(*conn, job.filter, job.stats);
    if (!result) return std::unexpected(result.error().message);
    json shots = json::array();
    // One hold covers the whole loop, so all shots of an answer are written from the same species
    // numbers.
    app.species_numbers.with([&](const SpeciesNumbers& numbers) {
        for (const auto& row : result->rows)
            shots.push_back(shot_json(app.thumbs_dir, numbers, row, job.lean));
    });
    json body = json::object();
    // The size is read before the move below, which leaves the array null with a size of 0.
    // "count" is the number of shots written here, "total" the figure the query reports.
    body["count"] = shots.size();
    body["shots"] = std::move(shots);
    body["species"] = result->species ? json(*result->species) : json();
    body["total"] = result->total;
    return body;
}

} // namespace

BrowsePool browse_pool_for(const collections::BrowseFilter& f) {
    // Rating, colour, focus, breed and IUCN fields are not tested here: a filter with only a
    // minimum rating is still plain and, without ids or detection conditions, goes to the main
    // pool.
    const bool plain = !f.session && !f.since_days && f.classes.empty() && !f.species &&
                       f.scope_sql.empty() && f.fams.empty() && !f.country_code && !f.country &&
                       !f.place && !f.from && !f.to && !f.catalog && !f.dir && !f.lens && !f.camera;
    const std::size_t n = f.ids.size();
    // Eight ids go to the interactive pool and nine to the main one, plain or not. Without ids, a
    // country condition alone selects the interactive pool, because 0 is below 9.
    const bool interactive = plain ? (n >= 1 && n <= 8) || (n == 0 && !f.det_sql.empty()) : n < 9;
    return interactive ? BrowsePool::interactive : BrowsePool::main;
}

std::uint64_t browse_workers_on(BrowsePool pool) {
    return browse_worker_counts[static_cast<std::size_t>(pool)].load(std::memory_order_relaxed);
}

Result<Response> browse_shots_impl(ServerState& state,
                                   const std::map<std::string, std::string>& params) {
    // Only a present key is tested; a request without "ids" goes on to the full browse. The test
    // precedes the state check, so this answer is given even without an application state.
    if (auto ids = params.find("ids"); ids != params.end() && browse_names_no_id(ids->second))
        return Response::json(200, R"({"shots":[],"species":0,"total":0})");
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    BrowseJob job;
    // Read once and used for both the filter and the section map, so the two cannot differ within
    // a request.
    job.floor = home_cache::detector_threshold(state);
    job.filter = build_browse_filter(params, job.floor);
    // The two switches default in opposite ways: any text but "false" and "0" keeps the statistics
    // on, while lean needs exactly "true" or "1".
    if (auto stats = params.find("stats"); stats != params.end())
        job.stats = stats->second != "false" && stats->second != "0";
    if (auto lean = params.find("lean"); lean != params.end())
        job.lean = lean->second == "true" || lean->second == "1";
    job.params = params;
    // The frame already runs handlers on its blocking pool: the worker runs here.
    constexpr std::string_view failed = "the photos could not be listed";
    return job_answer(failed, [&] {
        // The job is moved out here, so the lambda can do its work only once.
        auto body = run_browse(*app, std::move(job));
        if (!body) return failed_answer(failed, body.error());
        return Response::json(200, body->dump());
    });
}

Result<Response> handle_browse_shots(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    return browse_shots_impl(state, *params);
}

Result<Response> handle_browse_shots_post(ServerState& state, const Request& request) {
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::map<std::string, std::string> params = fields.text_members();
    // Problems met while reading the members are reported by finish(), so it is checked before the
    // map is used.
    if (auto readable = fields.finish(); !readable) return readable.error().response();
    return browse_shots_impl(state, params);
}

} // namespace server
