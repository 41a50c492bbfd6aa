// Applying a partner's metadata patch field by field, each field its own statement, and the
// file write-back the partner asks for.
#include "desktop/v1/metadata_patch.hpp"

#include "core/capture_date/source_set.hpp"
#include "core/db/duckdb_connection.hpp"
#include "core/journal/journal.hpp"
#include "core/trips/release_for_gps.hpp"
#include "desktop/ingest/photo_point.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/api_error.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <variant>

namespace server {

namespace {

// A member that may be absent, null or a value.
template <class T> using Tri = std::variant<std::monostate, std::nullptr_t, T>;

// The Tri members keep three cases apart: absent leaves the column alone, null clears it, a value
// writes it. captured_at is a plain optional with no state for null, so this patch can set a
// capture date but not clear one.
struct MetadataPatch {
    Tri<double> lat;
    Tri<double> lon;
    bool manual = false;
    Tri<std::int64_t> rating;
    Tri<std::string> color_label;
    std::optional<std::string> captured_at;
};

bool is_null_member(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    return it != body.end() && it->is_null();
}

// The reader's optional is empty both for an absent member and for null, so the body itself is
// asked which it was. For rating, {"rating":3} gives 3, {"rating":null} gives nullptr and {} gives
// monostate.
template <class T> Tri<T> tri(const nlohmann::json& body, const char* key, std::optional<T> value) {
    if (value) return *value;
    if (is_null_member(body, key)) return nullptr;
    return std::monostate{};
}

Read<MetadataPatch> read_patch(const nlohmann::json& body) {
    // Refused here because value_or(false) below would turn a null into false without a word.
    if (is_null_member(body, "manual"))
        return std::unexpected(
            body_shape_rejection("manual: invalid type: null, expected a boolean"));
    JsonFields fields(body);
    auto lat = fields.number("lat");
    auto lon = fields.number("lon");
    auto manual = fields.boolean("manual");
    auto rating = fields.int64("rating");
    auto color_label = fields.text("color_label");
    auto captured_at = fields.text("captured_at");
    // Has to follow the last field read and precede the first use of a value: a field of the wrong
    // type shows up here, not at its own read.
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    // The field is read as 64 bits but must fit 32. 3000000000 refuses the whole patch, while 6
    // passes here and is left out later by patch_metadata.
    if (rating && (*rating < INT32_MIN || *rating > INT32_MAX))
        return std::unexpected(body_shape_rejection("rating: number out of range for i32"));
    MetadataPatch patch;
    patch.lat = tri(body, "lat", lat);
    patch.lon = tri(body, "lon", lon);
    patch.manual = manual.value_or(false);
    patch.rating = tri(body, "rating", rating);
    patch.color_label = tri(body, "color_label", color_label);
    patch.captured_at = std::move(captured_at);
    return patch;
}

// The bounds are inclusive: 90 and -180 make a valid point, 90.1 does not.
bool valid_point(double lat, double lon) {
    return std::isfinite(lat) && std::isfinite(lon) && lat >= -90.0 && lat <= 90.0 &&
           lon >= -180.0 && lon <= 180.0;
}

Response photo_not_found() {
    return api_error(404, "photo_not_found", "no photo with this id");
}

// A failed statement and one that matched no row both count as no change, so callers cannot tell
// them apart.
bool changed_rows(const Result<db::QueryResult>& done) {
    return done && done->rows_changed() > 0;
}

// The location statement of the patch; whether it changed the row. Nothing to do for a pair
// that is neither two numbers nor two nulls.
bool apply_location(db::Connection& conn, const std::string& id, const MetadataPatch& patch) {
    const auto* lat = std::get_if<double>(&patch.lat);
    const auto* lon = std::get_if<double>(&patch.lon);
    const bool both_null = std::holds_alternative<std::nullptr_t>(patch.lat) &&
                           std::holds_alternative<std::nullptr_t>(patch.lon);
    if (lat && lon) {
        // Stored as single precision, as every other road stores a position.
        const double lat32 = static_cast<float>(*lat);
        const double lon32 = static_cast<float>(*lon);
        // A manual place overwrites whatever is stored, marks the row as manual and takes the
        // photo out of its trip together with the saved pre-trip place. Without the flag, the
        // statements further down leave a row alone once it is marked manual.
        if (patch.manual)
            return changed_rows(conn.execute(
                "UPDATE images SET lat = ?, lon = ?, location_manual = TRUE, "
                "location_accuracy_m = ?, trip_id = NULL, pre_trip_location = NULL, "
                "pre_trip_country = NULL, pre_trip_country_code = NULL WHERE lr_id = ?",
                {lat32, lon32, PARTNER_PLACE_ACCURACY_M, id}));
        (void)trips::release_for_gps(conn, id, static_cast<float>(*lat), static_cast<float>(*lon));
        // An accuracy already stored is kept; only a missing one becomes 1000 m. The COALESCE
        // around location_manual matters: NOT NULL is NULL in SQL, so without it rows whose flag
        // was never set would not match.
        return changed_rows(conn.execute(
            "UPDATE images SET lat = ?, lon = ?, location_accuracy_m = "
            "COALESCE(location_accuracy_m, ?) WHERE lr_id = ? AND NOT COALESCE(location_manual, "
            "FALSE)",
            {lat32, lon32, PARTNER_PLACE_ACCURACY_M, id}));
    }
    if (!both_null) return false;
    // Clearing by hand also sets location_manual, so the empty place counts as a choice and a
    // later patch without the flag does not fill it again.
    if (patch.manual)
        return changed_rows(
            conn.execute("UPDATE images SET lat = NULL, lon = NULL, location_manual = TRUE, "
                         "location_accuracy_m = NULL, trip_id = NULL, pre_trip_location = NULL, "
                         "pre_trip_country = NULL, pre_trip_country_code = NULL WHERE lr_id = ?",
                         {id}));
    return changed_rows(conn.execute("UPDATE images SET lat = NULL, lon = NULL, "
                                     "location_accuracy_m = NULL WHERE lr_id = ? AND NOT "
                                     "COALESCE(location_manual, FALSE)",
                                     {id}));
}

// The existence test of the write-back routes, on a read connection.
bool photo_exists(AppState& app, const std::string& id) {
    // The connection goes back to the pool on return, before the caller does anything slower. A
    // failing query reads as an unknown photo, which the routes answer with 404.
    auto reader = app.db.read_pool.lock();
    auto row = reader->execute("SELECT 1 FROM images WHERE lr_id = ?", {id});
    return row && row->row_count() > 0;
}

Response file_sync_answer(const ServerState& state, const std::string& id) {
    return Response::json(
        200, nlohmann::json{{"fileSync", file_sync_status(state, id)}, {"photoId", id}}.dump());
}

} // namespace

// Everything that can refuse the patch (body, open database, photo, coordinate range) is tested
// before the first write. After that the answer is 200 whatever happens to single fields, and
// "applied" tells which ones went through. The writer stays locked from the existence test to the
// end, so no other user of that connection gets between the steps.
Result<Response> patch_metadata(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    auto body = read_json_body(request);
    if (!body) return body.error().response();
    auto patch = read_patch(*body);
    if (!patch) return patch.error().response();
    AppState* app = state.app();
    if (!app) return database_not_open();

    auto writer = app->db.writer.lock();
    auto known = writer->execute("SELECT 1 FROM images WHERE lr_id = ?", {id});
    if (!known || known->row_count() == 0) return photo_not_found();
    // Has to be read before apply_location overwrites the position; the call after that statement
    // needs the old point.
    const std::optional<PhotoPoint> kept = photo_point(*writer, id);
    const auto* lat = std::get_if<double>(&patch->lat);
    const auto* lon = std::get_if<double>(&patch->lon);
    // Only a full pair is tested, since apply_location writes nothing for a lone coordinate.
    // {"lat":95,"lon":10} is refused with the row untouched; {"lat":95} alone passes and changes
    // nothing.
    if (lat && lon && !valid_point(*lat, *lon))
        return api_error(400, "lat_lon_out_of_range", "lat/lon out of range");

    // Separate statements, no transaction: a date that does not cast fails only its own field.
    nlohmann::json applied = nlohmann::json::array();
    // A place that was not written, for example because the row is marked manual, is neither
    // listed as applied nor journaled.
    if (apply_location(*writer, id, *patch)) {
        applied.push_back("location");
        (void)journal::record_change(*writer, id, journal::location_changed);
    }
    forget_geo_verdicts_if_moved(*writer, id, kept);

    // Null clears the rating and 0 to 5 is stored. Other numbers are no error: {"rating":6}
    // answers 200 without "rating" in the list. An absent rating matches neither branch.
    if (std::holds_alternative<std::nullptr_t>(patch->rating)) {
        if (writer->execute("UPDATE images SET rating = NULL WHERE lr_id = ?", {id}))
            applied.push_back("rating");
    } else if (const auto* rating = std::get_if<std::int64_t>(&patch->rating);
               rating && *rating >= 0 && *rating <= 5) {
        if (writer->execute("UPDATE images SET rating = ? WHERE lr_id = ?", {*rating, id}))
            applied.push_back("rating");
    }

    if (std::holds_alternative<std::nullptr_t>(patch->color_label)) {
        if (writer->execute("UPDATE images SET color_label = NULL WHERE lr_id = ?", {id}))
            applied.push_back("color_label");
    } else if (const auto* label = std::get_if<std::string>(&patch->color_label)) {
        // The label is stored as given, with no list of permitted colours; an empty text is stored
        // too and is not the same as null.
        if (writer->execute("UPDATE images SET color_label = ? WHERE lr_id = ?", {*label, id}))
            applied.push_back("color_label");
    }

    if (patch->captured_at) {
        // The date is bound twice because the assignment text from source_set carries the CAST
        // placeholder twice; the third value is the id. A change to the number of placeholders
        // there must be matched here.
        auto done = writer->execute("UPDATE images SET " +
                                        capture_date::source_set("", "CAST(? AS TIMESTAMP)") +
                                        " WHERE lr_id = ?",
                                    {*patch->captured_at, *patch->captured_at, id});
        // A text that is no timestamp fails this statement alone.
        // {"rating":4,"captured_at":"soon"} keeps the new rating and answers with "applied"
        // holding just "rating".
        if (done) {
            applied.push_back("captured_at");
            if (done->rows_changed() > 0)
                (void)journal::record_change(*writer, id, journal::capture_date_changed);
        }
    }
    return Response::json(200,
                          nlohmann::json{{"applied", std::move(applied)}, {"photoId", id}}.dump());
}

// The photo is tested first, so an unknown id gets its 404 before any file work. The status is
// read after the attempt, and an exception from the write-back still ends in a 200 with that
// status.
Result<Response> send_metadata(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    AppState* app = state.app();
    if (!app) return database_not_open();
    if (!photo_exists(*app, id)) return photo_not_found();
    // The handler already runs on a blocking thread; the write-back's outcome shows in the
    // status that follows, never as a failure of this call.
    try {
        (void)resync_photo_files(state, id);
        route_metadata_with(state, id, true, nullptr);
    } catch (...) {
    }
    return file_sync_answer(state, id);
}

// Reads the same status as send_metadata but starts no write-back, so a partner can poll it.
Result<Response> file_sync(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    AppState* app = state.app();
    if (!app) return database_not_open();
    if (!photo_exists(*app, id)) return photo_not_found();
    return file_sync_answer(state, id);
}

} // namespace server
