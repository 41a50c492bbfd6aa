// Trip suggestion routes: the observations and known spans on one read connection, the
// detection in memory, the dismissal under the writer.
#include "desktop/geography/trip_suggest_routes.hpp"

#include "core/common/text.hpp"
#include "core/geo/country_index.hpp"
#include "core/geo/mappable.hpp"
#include "core/trips/resolve_place.hpp"
#include "desktop/browse/job_answer.hpp"
#include "desktop/geography/location_request.hpp"
#include "desktop/geography/trip_places.hpp"
#include "desktop/geography/trip_routes.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>

namespace server {
namespace {

using nlohmann::json;

// Proposes trips from photos that belong to none yet, and remembers the proposals a user
// dismissed. A suggestion request reads one observation per dated photo, runs the detection in
// memory and drops what matches a known span, before labels and country names are added for the
// answer. Dismissing a suggestion inserts its dates into the table that known_spans reads, so the
// next request takes them into account. The country index is needed throughout: for photos without
// a point, for the detection and for the labels.
json place_or_null(const geo::GeoIndex& countries, double lat, double lon) {
    auto label = place_label(countries, lat, lon);
    return label ? json(*label) : json();
}

// A country code missing from `names` keeps its entry with a null name, so the page still gets the
// code. The trip and its stops are labelled separately, each from its own point.
json suggestion_json(const trip_detect::Suggestion& s, const geo::GeoIndex& countries,
                     const std::map<std::string, std::string>& names) {
    json codes = json::array();
    for (const std::string& code : s.countries) {
        auto name = names.find(code);
        codes.push_back({{"code", code}, {"name", name != names.end() ? json(name->second) : json()}});
    }
    json stops = json::array();
    for (const trip_detect::StopSuggestion& stop : s.stops)
        stops.push_back({{"end", stop.end.iso()},
                         {"lat", stop.lat},
                         {"lon", stop.lon},
                         {"place", place_or_null(countries, stop.lat, stop.lon)},
                         {"start", stop.start.iso()}});
    return {{"countries", std::move(codes)},  {"end", s.end.iso()},
            {"flightDays", s.flight_days},    {"lat", s.lat},
            {"lon", s.lon},                   {"photos", s.photos},
            {"place", place_or_null(countries, s.lat, s.lon)},
            {"radiusKm", s.radius_km},        {"start", s.start.iso()},
            {"stops", std::move(stops)}};
}

// The known spans are filtered out before the JSON is built, so no label is looked up for a
// suggestion that is dropped. An error from either read ends the whole answer.
Result<json> suggestions(db::Connection& conn, const geo::GeoIndex& countries, bool flights) {
    auto observations = suggest_obs(conn, countries);
    if (!observations) return std::unexpected(observations.error());
    trip_detect::Config config;
    config.flights = flights;
    // Config stores a pointer to the caller's index, which therefore has to stay alive until
    // suggest returns.
    config.countries = &countries;
    std::vector<trip_detect::Suggestion> found = trip_detect::suggest(*observations, config);
    auto known = known_spans(conn);
    if (!known) return std::unexpected(known.error());
    found = trip_detect::without_known(std::move(found), *known);
    // Built once per request, so that naming a code is a map lookup instead of a walk through the
    // country list for each suggestion.
    std::map<std::string, std::string> names;
    for (const geo::CountryEntry& entry : countries.countries())
        names.emplace(entry.code, entry.name);
    json list = json::array();
    for (const trip_detect::Suggestion& s : found)
        list.push_back(suggestion_json(s, countries, names));
    return json{{"ok", true}, {"suggestions", std::move(list)}};
}

Response failure(const std::string& text) {
    return location_error(500, text);
}

} // namespace

// Photos already assigned to a trip are left out by the query, so they cannot lead to a second
// suggestion. The capture time is cut to its day and read as text, the form that parse_iso takes.
Result<std::vector<trip_detect::Obs>> suggest_obs(db::Connection& conn,
                                                  const geo::GeoIndex& countries) {
    auto rows = conn.query("SELECT CAST(CAST(captured_at AS DATE) AS VARCHAR), lat, lon, country "
                           "FROM images WHERE captured_at IS NOT NULL AND trip_id IS NULL");
    if (!rows) return std::unexpected(rows.error());
    // Remembers the answer per trimmed country text, failures included, so an unknown text on a
    // thousand photos is looked up once. " Norway " and "Norway" share one entry.
    std::map<std::string, std::optional<geo::CountryPoint>, std::less<>> by_text;
    std::vector<trip_detect::Obs> out;
    out.reserve(rows->row_count());
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto day = rows->get_text(r, 0);
        if (!day) continue;
        auto date = ::trips::Ymd::parse_iso(*day);
        if (!date) continue;
        trip_detect::Obs obs;
        obs.date = *date;
        // The columns are 32-bit floats; the point is checked as read, then widened.
        if (auto point = geo::mappable_pair(rows->get_double(r, 1), rows->get_double(r, 2))) {
            // A usable point of the photo's own wins; the country text is looked at only when
            // there is none.
            obs.has_point = true;
            std::tie(obs.lat, obs.lon) = *point;
        } else if (auto text = rows->get_text(r, 3)) {
            const std::string trimmed(common::trim_unicode(*text));
            if (!trimmed.empty()) {
                auto known = by_text.find(trimmed);
                if (known == by_text.end())
                    known = by_text.emplace(trimmed, ::trips::country_by_text(trimmed, countries))
                                .first;
                // The country's point stands in for the photo's, and from_country marks it so that
                // the detection can tell a rough position from a measured one.
                if (known->second) {
                    obs.has_point = true;
                    obs.from_country = true;
                    obs.lat = known->second->lat;
                    obs.lon = known->second->lon;
                }
            }
        }
        // Added even when neither a point nor a known country was found: has_point is then not set
        // here, but the day still counts as one with a photo.
        out.push_back(obs);
    }
    return out;
}

// Stored trips and dismissed suggestions end up in one list, because both have the same effect:
// the span is not to be suggested again.
Result<std::vector<trip_detect::Span>> known_spans(db::Connection& conn) {
    std::vector<trip_detect::Span> out;
    for (const char* sql :
         {"SELECT CAST(start_date AS VARCHAR), CAST(end_date AS VARCHAR) FROM trips",
          "SELECT CAST(start_date AS VARCHAR), CAST(end_date AS VARCHAR) FROM "
          "trip_suggestions_dismissed"}) {
        auto rows = conn.query(sql);
        // One failed query fails the whole read; a partial list would let trips or dismissed spans
        // come back as suggestions.
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto start = ::trips::Ymd::parse_iso(rows->get_text(r, 0).value_or(""));
            auto end = ::trips::Ymd::parse_iso(rows->get_text(r, 1).value_or(""));
            // A row is used only when both of its dates can be read; otherwise it is passed over
            // without an error.
            if (start && end) out.push_back({*start, *end});
        }
    }
    return out;
}

Result<Response> handle_trips_suggest(ServerState& state, const Request& request) {
    auto params = read_query_map(request);
    if (!params) return params.error().response();
    const auto flag = params->find("flights");
    // Exactly "1" and "true" switch flights on; an absent flag, "TRUE" or "yes" leaves them off.
    const bool flights = flag != params->end() && (flag->second == "1" || flag->second == "true");
    AppState* app = state.app();
    if (app == nullptr) return failure("database unavailable");
    // This copy of the shared pointer keeps the index alive for the whole job, even if the app
    // state is given another one meanwhile.
    const std::shared_ptr<const geo::GeoIndex> countries = app->geo_index;
    // A missing index is not an error for the page: it gets an empty list with status 200.
    if (!countries) return Response::json(200, R"({"ok":true,"suggestions":[]})");
    constexpr std::string_view failed = "the trip suggestions could not be read";
    // The job captures local variables by reference, so it has to be finished before this handler
    // returns. The read connection is taken inside it and held only while it runs.
    return job_answer(failed, [&] {
        db::ReadGuard conn = app->db.read_pool.lock();
        auto body = suggestions(*conn, *countries, flights);
        if (!body) {
            // The database's own message goes to the error stream, while the client gets the fixed
            // text.
            stderr_line(fmt::format("[wrenlo] {}: {}", failed, body.error().message));
            return location_error(500, failed);
        }
        return Response::json(200, body->dump());
    });
}

Result<Response> handle_trips_suggest_dismiss(ServerState& state, const Request& request) {
    Read<json> json_body = read_json_body(request);
    if (!json_body) return json_body.error().response();
    JsonFields fields(*json_body);
    // Both texts are read before errors are checked, so the body's values count only after
    // finish() has passed.
    DismissBody body{fields.required_text("start"), fields.required_text("end")};
    if (auto done = fields.finish(); !done) return done.error().response();
    // Dates must be in ISO form here, the form the suggestions are answered in; the day-first
    // reading of the trip bodies does not apply.
    auto start = ::trips::Ymd::parse_iso(body.start);
    auto end = ::trips::Ymd::parse_iso(body.end);
    if (!start || !end) return trip_error(::trips::TripError::bad_start);
    AppState* app = state.app();
    if (app == nullptr) return failure("database unavailable");
    // The guard ends with the lambda, before the answer is built. No placement run follows, since
    // dismissing a suggestion changes no trip.
    Result<db::QueryResult> stored = [&] {
        db::WriterGuard writer = app->db.writer.lock();
        // The parsed dates are written out again with iso(), so the database gets the normal form
        // and not the client's text.
        return writer->execute("INSERT INTO trip_suggestions_dismissed (start_date, end_date) "
                               "VALUES (CAST(? AS DATE), CAST(? AS DATE))",
                               {start->iso(), end->iso()});
    }();
    if (!stored) return failure(stored.error().message);
    return Response::json(200, R"({"ok":true})");
}

} // namespace server
