// Trip route handlers.
#include "desktop/geography/trip_routes.hpp"

#include "core/common/text.hpp"
#include "core/trips/date_text.hpp"
#include "core/trips/trip_store.hpp"
#include "desktop/geography/location_request.hpp"
#include "desktop/geography/trip_places.hpp"
#include "desktop/geography/trips_changed.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// Serves the trip list and the create, change, delete and resolve requests. Create and update meet
// in save_trip, which validates the body, stores the trip under the writer, links a new stage to
// its parent and then runs trips_changed. Delete ends with that same run, so its "moved" count
// means the same. The writer guards live in small scopes that close before trips_changed is
// called.
Response ok_json(const nlohmann::json& body) {
    return Response::json(200, body.dump());
}

Response no_database() {
    return location_error(500, "database unavailable");
}

// ISO is tried first, so a date in that form never depends on the day-first rule. The fallback
// reads the first number as the day: 3 then 5 is the third of May.
std::optional<::trips::Ymd> read_date(std::string_view text) {
    if (auto iso = ::trips::Ymd::parse_iso(text)) return iso;
    return ::trips::parse_date(text, ::trips::DateOrder::day_first);
}

// Passes a rejection of the raw JSON on unchanged, so callers handle a single error type for both
// reading steps.
Read<TripBody> body_of(const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return std::unexpected(json.error());
    return read_trip_body(*json);
}

} // namespace

// The first null is searched in the order of `keys`, not in the order of the body, which fixes the
// key that the message names.
Read<void> refuse_null_texts(const nlohmann::json& body,
                             std::initializer_list<std::string_view> keys) {
    // A body that is no object has no keys to look up and is not refused at this point.
    if (!body.is_object()) return {};
    for (std::string_view key : keys)
        if (auto it = body.find(key); it != body.end() && it->is_null())
            return std::unexpected(
                Rejection{422, "Failed to deserialize the JSON body into the target type: "
                               "invalid type: null, expected a string for `" +
                                   std::string(key) + "`"});
    return {};
}

// Numbers are left out of the null check, since a null lat, lon, radiusKm or parentId is allowed.
// Null texts are refused before any field is read, so that refusal wins over a wrong type
// elsewhere in the body.
Read<TripBody> read_trip_body(const nlohmann::json& body) {
    JsonFields fields(body);
    TripBody out;
    if (auto texts = refuse_null_texts(body, {"start", "end", "name", "place"}); !texts)
        return std::unexpected(texts.error());
    out.start = fields.text("start").value_or("");
    out.end = fields.text("end").value_or("");
    out.name = fields.text("name").value_or("");
    out.place = fields.text("place").value_or("");
    out.lat = fields.number("lat");
    out.lon = fields.number("lon");
    out.radius_km = fields.number("radiusKm");
    out.parent_id = fields.int64("parentId");
    // Field errors come out here, so the values in `out` may be used only once this check has
    // passed.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    return out;
}

// The checks run in a fixed order and the first failure is the one answered: with an unreadable
// start and an unknown place the code is bad_start.
std::expected<ValidTrip, ::trips::TripError> validated(const ServerState& state,
                                                       const TripBody& body) {
    auto start = read_date(body.start);
    if (!start) return std::unexpected(::trips::TripError::bad_start);
    std::optional<::trips::Ymd> end = start;
    // Blank and unreadable are different cases: an end of spaces keeps the start day and gives a
    // one-day trip, while any other text that is no date is bad_end.
    if (!common::trim_unicode(body.end).empty()) {
        end = read_date(body.end);
        if (!end) return std::unexpected(::trips::TripError::bad_end);
    }
    // Equal days pass, which the blank end above relies on.
    if (*end < *start) return std::unexpected(::trips::TripError::end_before_start);
    auto place = optional_place(state, body.place, body.lat, body.lon, body.radius_km);
    if (!place) return std::unexpected(place.error());
    return ValidTrip{*start, *end, std::move(*place)};
}

Response trip_error(::trips::TripError code) {
    return location_error(400, ::trips::error_code(code));
}

// Validation comes first and touches no trip, so a refused body leaves the store as it was.
Response save_trip(const ServerState& state, std::optional<std::int64_t> id, const TripBody& body) {
    auto valid = validated(state, body);
    if (!valid) return trip_error(valid.error());
    AppState* app = state.app();
    if (app == nullptr) return no_database();
    // The lambda limits the guard to the save. The writer is locked again further down for the
    // link, so it has to be released here first.
    Result<std::int64_t> saved = [&] {
        db::WriterGuard writer = app->db.writer.lock();
        return ::trips::save(writer.conn(), id, valid->start, valid->end, body.name, valid->place);
    }();
    if (!saved) {
        // The missing trip is recognised by the exact text of the store's message. If that text
        // changes, an unknown id is answered with 500 instead of 404.
        if (saved.error().message == "trip not found") return location_error(404, "not_found");
        return location_error(500,
                              logged_failure("the trip could not be saved", saved.error().message));
    }
    // The parent is linked for new trips alone; an update with a "parentId" leaves the link
    // untouched. The link needs the new id, so it can only follow the save.
    if (!id && body.parent_id) {
        db::WriterGuard writer = app->db.writer.lock();
        auto linked = ::trips::set_parent(writer.conn(), *saved, body.parent_id);
        // The trip is already stored at this point, so a refused link has to take it out again;
        // otherwise the client would get an error and still find the trip in the list.
        if (!linked) {
            (void)::trips::remove(writer.conn(), *saved);
            return trip_error(linked.error());
        }
    }
    // Comes after the link, so the placement run sees the trip in its final state.
    const std::uint64_t moved = trips_changed(state);
    return ok_json({{"id", *saved}, {"moved", moved}, {"ok", true}});
}

// The trips are copied out under the guard and turned into JSON after it is released, which keeps
// the writer busy for a shorter time.
Result<Response> handle_trips_list(ServerState& state, const Request&) {
    AppState* app = state.app();
    if (app == nullptr) return no_database();
    std::int64_t placed = 0;
    Result<std::vector<::trips::Trip>> trips;
    {
        // Read on the writer's connection, so the list follows the latest edit at once.
        db::WriterGuard writer = app->db.writer.lock();
        trips = ::trips::list(writer.conn());
        if (!trips)
            return location_error(
                500, logged_failure("the trips could not be read", trips.error().message));
        auto count = writer->query("SELECT COUNT(*) FROM images WHERE trip_id IS NOT NULL");
        // The count is an extra: if its query fails, "placed" stays 0 and the trips are still
        // answered.
        if (count && count->row_count() > 0) placed = count->get_int64(0, 0).value_or(0);
    }
    nlohmann::json list = nlohmann::json::array();
    for (const ::trips::Trip& trip : *trips)
        list.push_back(::trips::trip_json(trip));
    return ok_json({{"ok", true}, {"placed", placed}, {"trips", std::move(list)}});
}

Result<Response> handle_trip_create(ServerState& state, const Request& request) {
    Read<TripBody> body = body_of(request);
    if (!body) return body.error().response();
    return save_trip(state, std::nullopt, *body);
}

Result<Response> handle_trip_update(ServerState& state, const Request& request) {
    // The path id is read before the body, so with both wrong the answer is about the id.
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<TripBody> body = body_of(request);
    if (!body) return body.error().response();
    return save_trip(state, *id, *body);
}

Result<Response> handle_trip_delete(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    AppState* app = state.app();
    if (app == nullptr) return no_database();
    // The result has three outcomes: an error is a database failure, false means that no trip had
    // this id, and true means it was removed.
    Result<bool> removed = [&] {
        db::WriterGuard writer = app->db.writer.lock();
        return ::trips::remove(writer.conn(), *id);
    }();
    if (!removed)
        return location_error(
            500, logged_failure("the trip could not be removed", removed.error().message));
    if (!*removed) return location_error(404, "not_found");
    // Reached only when a trip was really removed, so an unknown id does not start a placement
    // run.
    const std::uint64_t moved = trips_changed(state);
    return ok_json({{"moved", moved}, {"ok", true}});
}

// Stores nothing. The strict resolver is called directly, so an empty place is not accepted as
// "none" here as it is when a trip is saved. Dates, name and parent go through the type checks of
// the body but are not used.
Result<Response> handle_trip_resolve(ServerState& state, const Request& request) {
    Read<TripBody> body = body_of(request);
    if (!body) return body.error().response();
    auto place = resolve_trip_place(state, body->place, body->lat, body->lon, body->radius_km);
    if (!place) return trip_error(place.error());
    return ok_json({{"ok", true}, {"place", ::trips::resolved_place_json(*place)}});
}

} // namespace server
