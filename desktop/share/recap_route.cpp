// GET /recap?year=all|2024 -> {"stats": {"captures", "categoryCounts": [{"count", "label"}],
//   "countries", "favouriteSpot", "rarestSpecies", "species", "topCategory", "topSpecies"} |
//   null, "year": n}; a species is {"count", "name", "sci", "speciesNum"} or null.
// Runs on the writer, so the recap waits for a write under way and sees it whole.
#include "desktop/share/recap_route.hpp"

#include "core/db/duckdb_connection.hpp"
#include "core/share/recap_stats.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/share/share_answer.hpp"
#include "desktop/store_views/scope_sql.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

using SpeciesNumbers = std::map<std::string, std::uint32_t, std::less<>>;

// Absent text becomes an explicit null, so the key stays in the answer.
nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Joins a counted species with its number, looked up by `sci`. A species the map lacks keeps its
// count and names and gets a null "speciesNum"; no species at all makes the whole value null.
nlohmann::json species_json(const std::optional<share::SpeciesCount>& species,
                            const SpeciesNumbers& numbers) {
    if (!species) return nullptr;
    nlohmann::json number = nullptr;
    if (auto found = numbers.find(species->sci); found != numbers.end()) number = found->second;
    return {{"count", species->count},
            {"name", species->name},
            {"sci", species->sci},
            {"speciesNum", std::move(number)}};
}

// Turns the recap into the answer's "stats" object. The caller must hold the lock on `numbers`
// while this runs, since the map is read by reference for both species.
nlohmann::json stats_json(const share::RecapStats& stats, const SpeciesNumbers& numbers) {
    // Made an array up front: a default JSON value is null, so a recap without categories would
    // otherwise send null instead of [].
    nlohmann::json categories = nlohmann::json::array();
    for (const share::LabelCount& category : stats.category_counts)
        categories.push_back({{"count", category.count}, {"label", category.label}});
    return {{"captures", stats.captures},
            {"categoryCounts", std::move(categories)},
            {"countries", stats.countries},
            {"favouriteSpot", optional_text(stats.favourite_spot)},
            {"rarestSpecies", species_json(stats.rarest_species, numbers)},
            {"species", stats.species},
            {"topCategory", optional_text(stats.top_category)},
            {"topSpecies", species_json(stats.top_species, numbers)}};
}

} // namespace

// The outer optional says whether the text was valid, the inner one whether it names a year. "all"
// gives a filled outer with an empty inner, "2024" gives both filled, and "abc" gives an empty
// outer, which the handler answers with 400.
std::optional<std::optional<std::int32_t>> recap_year(std::string_view text) {
    if (text == "all") return std::optional<std::int32_t>();
    const auto year = parse_i32(text);
    if (!year) return std::nullopt;
    return year;
}

Result<Response> handle_recap(ServerState& state, const Request& request) {
    auto query = read_query_map(request);
    if (!query) return query.error().response();
    auto given = query->find("year");
    if (given == query->end()) return share_error(400, "missing year");
    const auto year = recap_year(given->second);
    if (!year) return share_error(400, "bad year");
    AppState* app = state.app();
    if (app == nullptr) return Response::text(503, "the server state is not ready");

    // Held until the handler returns, so the JSON is also built under the writer lock.
    db::WriterGuard writer = app->db.writer.lock();
    // `*year` strips only the validity layer; an empty inner optional passes on as the request for
    // all years.
    auto recap = share::recap_stats(writer.conn(), *year);
    if (!recap)
        return share_error(
            500, logged_failure("the year's recap could not be read", recap.error().message));
    // Without a recap there is no year to read from it, so the requested one is echoed: 2031
    // answers "year": 2031, while "all" has no number and answers 0.
    if (!*recap) return share_json(200, {{"stats", nullptr}, {"year", year->value_or(0)}});
    // The numbers' lock is taken inside the writer's and let go before it.
    return app->species_numbers.with([&](const SpeciesNumbers& numbers) {
        return share_json(200, {{"stats", stats_json(**recap, numbers)}, {"year", (*recap)->year}});
    });
}

} // namespace server
