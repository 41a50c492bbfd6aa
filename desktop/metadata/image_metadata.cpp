// Catalog metadata of known photos applied item by item under the writer, keeping hand-set
// locations and the derived place data consistent with the positions.
#include "desktop/metadata/image_metadata.hpp"

#include "core/applog/applog.hpp"
#include "core/capture_date/source_set.hpp"
#include "core/country_names/country_names.hpp"
#include "core/geo/mappable.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "core/trips/release_for_gps.hpp"
#include "desktop/ingest/identify_form.hpp"
#include "desktop/ingest/photo_point.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/path_reader.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/sources/source_metadata.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

namespace server {

namespace {

// Takes a batch of catalog metadata as JSON and writes it to the stored photos. The whole body is
// read and checked first, so one malformed item rejects the batch before anything is stored. The
// handler then records the sweep's progress and applies the items in order under a single hold of
// the writer, with one place backfill at the end. Within an item the order of steps matters: the
// position is settled first, then absence flags clear what is left, then a sent country is
// written, and last the old and new positions are compared.
struct MetadataItem {
    std::string lr_id;
    std::optional<std::int64_t> rating;
    std::optional<std::string> color_label, path, captured_at, lat, lon, country;
    // The absent flags separate "the catalog has no value" from "no value was sent": a missing
    // `lat` alone clears nothing.
    std::optional<bool> edited, gps_absent, country_absent;
    std::optional<std::string> camera_make, camera_model, lens, focal_length, iso, aperture,
        shutter_speed;
};

struct MetadataBody {
    std::vector<MetadataItem> items;
    // Progress of the sender's sweep, separate from the number of items in this body.
    std::optional<std::int64_t> done, total;
};

Rejection metadata_body_rejection(std::string reason) {
    return Rejection{422, "Failed to deserialize the JSON body into the target type: " +
                              std::move(reason)};
}

// Field errors are gathered by `fields` and surface at `finish()`, so nothing read before that
// call may be relied on. `index` serves only the error texts, such as "items[3].path".
Read<MetadataItem> read_metadata_item(const nlohmann::json& value, std::size_t index) {
    JsonFields fields(value);
    MetadataItem item;
    item.lr_id = fields.required_text("lr_id");
    item.rating = fields.int64("rating");
    item.color_label = fields.text("color_label");
    item.edited = fields.boolean("edited");
    item.path = fields.text("path");
    item.captured_at = fields.text("captured_at");
    item.lat = fields.text("lat");
    item.lon = fields.text("lon");
    item.country = fields.text("country");
    item.gps_absent = fields.boolean("gps_absent");
    item.country_absent = fields.boolean("country_absent");
    item.camera_make = fields.text("camera_make");
    item.camera_model = fields.text("camera_model");
    item.lens = fields.text("lens");
    item.focal_length = fields.text("focal_length");
    item.iso = fields.text("iso");
    item.aperture = fields.text("aperture");
    item.shutter_speed = fields.text("shutter_speed");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    auto path =
        read_request_path("items[" + std::to_string(index) + "].path", std::move(item.path));
    if (!path) return std::unexpected(path.error());
    item.path = std::move(*path);
    // The number is read as 64 bits and narrowed by this check, so 2147483648 is rejected instead
    // of being stored as some other rating.
    if (item.rating && (*item.rating < std::numeric_limits<std::int32_t>::min() ||
                        *item.rating > std::numeric_limits<std::int32_t>::max()))
        return std::unexpected(metadata_body_rejection("items[" + std::to_string(index) +
                                              "].rating: invalid value: integer `" +
                                              std::to_string(*item.rating) +
                                              "`, expected i32"));
    return item;
}

Read<MetadataBody> read_metadata_body(const nlohmann::json& body) {
    JsonFields fields(body);
    MetadataBody out;
    out.done = fields.int64("done");
    out.total = fields.int64("total");
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    // Negative counts are refused here because `handle_image_metadata` casts both to unsigned,
    // where -1 would become a huge total.
    for (const auto& [key, count] : {std::pair{"done", out.done}, std::pair{"total", out.total}})
        if (count && *count < 0)
            return std::unexpected(metadata_body_rejection(std::string(key) + ": invalid value: integer `" +
                                                  std::to_string(*count) + "`, expected u64"));
    auto items = body.find("items");
    // A missing or null list is valid and gives no items, so a body can report progress alone.
    if (items == body.end() || items->is_null()) return out;
    if (!items->is_array()) return std::unexpected(metadata_body_rejection("items: invalid type, expected a sequence"));
    for (std::size_t i = 0; i < items->size(); ++i) {
        auto item = read_metadata_item((*items)[i], i);
        if (!item) return std::unexpected(item.error());
        out.items.push_back(std::move(*item));
    }
    return out;
}

// A coordinate text read as a 32-bit float (an optional "+" sign, "inf" and "NaN" read);
// nothing when it does not parse.
std::optional<float> parse_metadata_coordinate(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::string_view digits = *text;
    if (digits.front() == '+') digits.remove_prefix(1);
    // `from_chars` takes no leading plus, hence the strip above. It does take a minus, so without
    // this test "+-5" would be read as -5; a lone "+" also ends here.
    if (digits.empty() || (digits.front() == '-' && text->front() == '+')) return std::nullopt;
    float value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole text must be consumed: "47.5N" stops at the N and gives nothing instead of 47.5. A
    // number too large for a float gives nothing too.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

bool metadata_text_present(const std::optional<std::string>& text) {
    return text && !text->empty();
}

// A failed statement counts as no rows changed.
std::int64_t metadata_rows_changed(const Result<db::QueryResult>& done) {
    return done ? done->rows_changed() : 0;
}

// A path kept for later own writes: absolute, without "..", not an existing folder or special
// file, for a photo of a Lightroom kind (folder photos keep the path their scan found).
bool storable_lr_path(db::Connection& conn, std::int64_t image_id, std::string_view path) {
    const std::filesystem::path p{std::string(path)};
    if (!p.is_absolute()) return false;
    // Compares whole path components, so a folder named "a..b" passes while "/a/../b" does not.
    for (const auto& part : p)
        if (part == "..") return false;
    std::error_code ec;
    // Looks at the entry itself without following links, so a symbolic link is refused like a
    // folder. A path where nothing exists passes this test and depends only on the photo's kind.
    const auto status = std::filesystem::symlink_status(p, ec);
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return false;
    return image_is_lightroom(conn, image_id);
}

// Gives nothing both for an unknown photo and for a failed look-up.
std::optional<std::int64_t> metadata_photo_id(db::Connection& conn, std::string_view lr_id) {
    auto rows = conn.execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

// Applies one item; true when its rating and colour label update changed a row.
bool apply_metadata_item(db::Connection& conn, const MetadataItem& item) {
    const std::string& id = item.lr_id;
    std::optional<std::string_view> label;
    if (item.color_label) label = *item.color_label;
    // Rating and label are written for every item, unlike the fields below: an item without a
    // rating stores 0, whereas an absent path or camera text leaves the column alone.
    auto rated = conn.execute("UPDATE images SET rating = ?, color_label = ? WHERE lr_id = ?",
                              {item.rating.value_or(0), clean_color_label(label), id});
    const bool counted = metadata_rows_changed(rated) > 0;

    if (metadata_text_present(item.path)) {
        auto photo = metadata_photo_id(conn, id);
        if (photo && storable_lr_path(conn, *photo, *item.path))
            (void)conn.execute("UPDATE images SET lr_path = ? WHERE lr_id = ?", {*item.path, id});
        else if (photo)
            std::fprintf(stderr, "[wrenlo] image metadata: path not stored for %s: %s\n",
                         applog::escape_control(id).c_str(),
                         applog::escape_control(*item.path).c_str());
    }
    if (metadata_text_present(item.captured_at))
        (void)conn.execute("UPDATE images SET " +
                               capture_date::source_set("", capture_date::bound_date) +
                               " WHERE lr_id = ?",
                           {*item.captured_at, *item.captured_at, id});

    const auto lat = parse_metadata_coordinate(item.lat);
    const auto lon = parse_metadata_coordinate(item.lon);
    // Must be read before anything below changes the position, since
    // `forget_geo_verdicts_if_moved` compares against it at the end.
    const auto before = photo_point(conn, id);
    (void)::trips::release_for_gps(conn, id, lat, lon);
    std::optional<double> lat64, lon64;
    if (lat) lat64 = *lat;
    if (lon) lon64 = *lon;
    // A usable pair replaces the position and drops the place names that belonged to the old one,
    // but only when it differs, so resending the same coordinates keeps them. IS DISTINCT FROM
    // treats NULL as a comparable value: a photo with no position yet counts as moved, where a
    // plain <> would skip it.
    if (auto pair = geo::mappable_pair(lat64, lon64)) {
        (void)conn.execute(
            "UPDATE images SET geo_city = NULL, lat = ?, lon = ?, country_code = NULL, "
            "country = NULL, location = NULL WHERE lr_id = ? AND NOT COALESCE(location_manual, "
            "FALSE) AND (lat IS DISTINCT FROM ? OR lon IS DISTINCT FROM ?)",
            {pair->first, pair->second, id, pair->first, pair->second});
    } else {
        // Without a usable pair each half stands alone: latitude 95 with longitude 10 stores only
        // the longitude. The finite test keeps out "inf" and "NaN", which the parser lets through.
        if (lat && std::isfinite(*lat) && std::fabs(*lat) <= 90.0f)
            (void)conn.execute("UPDATE images SET geo_city = NULL, lat = ? WHERE lr_id = ? AND "
                               "NOT COALESCE(location_manual, FALSE)",
                               {*lat64, id});
        if (lon && std::isfinite(*lon) && std::fabs(*lon) <= 180.0f)
            (void)conn.execute("UPDATE images SET lon = ? WHERE lr_id = ? AND "
                               "NOT COALESCE(location_manual, FALSE)",
                               {*lon64, id});
    }

    const bool gps_absent = item.gps_absent.value_or(false);
    const bool country_absent = item.country_absent.value_or(false);
    std::int64_t cleared = 0;
    // Absence counts only when neither coordinate parsed, so a sent position outweighs the flag.
    // Photos in a trip or with a hand-set location keep theirs. The country survives unless it is
    // reported absent as well.
    if (gps_absent && !lat && !lon)
        cleared += metadata_rows_changed(conn.execute(
            "UPDATE images SET lat = NULL, lon = NULL, geo_city = NULL, location = NULL, "
            "country_code = NULL, country = CASE WHEN ? THEN NULL ELSE country END WHERE lr_id = "
            "? AND NOT COALESCE(location_manual, FALSE) AND trip_id IS NULL AND (lat IS NOT NULL "
            "OR lon IS NOT NULL)",
            {country_absent, id}));
    // Reaches photos that hold a country but no latitude, which the statement above passes over. A
    // row that one has just emptied no longer matches here, so it is not counted twice.
    if (gps_absent && country_absent)
        cleared += metadata_rows_changed(conn.execute(
            "UPDATE images SET country = NULL, country_code = NULL, location = NULL WHERE lr_id "
            "= ? AND NOT COALESCE(location_manual, FALSE) AND trip_id IS NULL AND lat IS NULL "
            "AND (country IS NOT NULL OR country_code IS NOT NULL)",
            {id}));
    // Candidates worked out for the photo's detections are dropped only when a place was really
    // cleared; repeating the same absence flags leaves them.
    if (cleared > 0)
        (void)conn.execute("UPDATE detections SET candidates_geo = NULL WHERE image_id = "
                           "(SELECT id FROM images WHERE lr_id = ?)",
                           {id});

    // Has to follow the position update, which sets the country to NULL: an item with new
    // coordinates and "Norway" ends up with "Norway".
    if (metadata_text_present(item.country)) {
        (void)conn.execute("UPDATE images SET country = ? WHERE lr_id = ? AND "
                           "NOT COALESCE(location_manual, FALSE)",
                           {*item.country, id});
        if (auto photo = metadata_photo_id(conn, id)) (void)country_names::normalize_photo(conn, *photo);
    }
    forget_geo_verdicts_if_moved(conn, id, before);

    // A sent false is stored; only a missing flag leaves the column as it is.
    if (item.edited)
        (void)conn.execute("UPDATE images SET edited = ? WHERE lr_id = ?", {*item.edited, id});
    // Column names are joined into the SQL text below, so they come from this fixed table and
    // never from the request; the values are bound.
    const std::pair<std::string_view, const std::optional<std::string>*> texts[] = {
        {"camera_make", &item.camera_make}, {"camera_model", &item.camera_model},
        {"lens", &item.lens},               {"iso", &item.iso},
        {"aperture", &item.aperture},       {"shutter_speed", &item.shutter_speed}};
    for (const auto& [column, value] : texts) {
        if (!metadata_text_present(*value)) continue;
        // Text with no canonical form is stored as it was sent.
        std::string stored =
            image_source::canonical_exposure_text(column, **value).value_or(**value);
        (void)conn.execute("UPDATE images SET " + std::string(column) + " = ? WHERE lr_id = ?",
                           {stored, id});
    }
    // A focal length that does not parse keeps the stored one.
    if (item.focal_length)
        if (auto mm = image_source::parse_focal_mm(*item.focal_length))
            (void)conn.execute("UPDATE images SET focal_mm = ? WHERE lr_id = ?", {*mm, id});
    return counted;
}

std::uint64_t seconds_since_epoch() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    // A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

} // namespace

Result<Response> handle_image_metadata(ServerState& state, const Request& request) {
    Read<nlohmann::json> json = read_json_body(request);
    if (!json) return json.error().response();
    Read<MetadataBody> body = read_metadata_body(*json);
    if (!body) return body.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    // `total` is what makes a body a progress report: `done` without it is ignored, and `total`
    // without `done` keeps the earlier count.
    if (body->total)
        app->metadata_sweep.with([&](MetadataSweepProgress& progress) {
            progress.total = static_cast<std::uint64_t>(*body->total);
            if (body->done) progress.done = static_cast<std::uint64_t>(*body->done);
            progress.at = seconds_since_epoch();
        });

    std::uint64_t updated = 0;
    {
        // One lock spans all items and the backfill, so no other holder of the writer sees or
        // changes a half-applied batch.
        auto writer = app->db.writer.lock();
        for (const auto& item : body->items)
            if (apply_metadata_item(*writer, item)) ++updated;
        // Runs once after the last item, when the positions are final, and is skipped while there
        // is no country lookup.
        if (auto countries = geo::country_lookup_of(app->geo_index))
            backfill_geo(*writer, *countries);
    }
    return Response::json(200, nlohmann::json{{"ok", true}, {"updated", updated}}.dump());
}

} // namespace server
