// The images row of a stored photo: read, inserted in one statement or updated with the photo's
// fields (and the identify road's place and frame), inside the caller's transaction.
#include "desktop/ingest/persist_identify.hpp"

#include "core/capture_date/source_set.hpp"
#include "core/country_names/country_names.hpp"
#include "core/database/row_writers.hpp"
#include "core/db/writer_db.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "core/trips/release_for_gps.hpp"
#include "desktop/ingest/persist_identify_parts.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"

#include <fmt/format.h>

#include <array>

namespace server {

namespace {

/// A photo without a row: whether the user refused boxes of it.
Result<StoredImage> read_absent_image(db::Connection& conn, std::string_view lr_id) {
    auto refused = conn.execute_kept(
        "SELECT EXISTS (SELECT 1 FROM detection_refusals WHERE lr_id = ?)", {lr_id});
    if (!refused) return std::unexpected(refused.error());
    if (refused->row_count() == 0) return StoredImage{};
    return StoredImage{std::nullopt, true, refused->get_bool(0, 0).value_or(true)};
}

} // namespace

Result<StoredImage> read_stored_image(db::Connection& conn, std::string_view lr_id) {
    // Looked up by the lr_id index; only a photo without a row needs its refusals (a one-row
    // form joining the row to them costs more than both lookups).
    auto found = conn.execute_kept(
        "SELECT id, session_id, trip_id IS NOT NULL, COALESCE(location_manual, FALSE), "
        "thumbnail_path IS NULL, (lr_path IS NULL OR lr_path = '') FROM images WHERE lr_id = ?",
        {lr_id});
    if (!found) return std::unexpected(found.error());
    if (found->row_count() == 0) return read_absent_image(conn, lr_id);
    auto id = found->get_int64(0, 0);
    auto session = found->get_int64(0, 1);
    auto trip = found->get_bool(0, 2);
    auto manual = found->get_bool(0, 3);
    auto thumb = found->get_bool(0, 4);
    auto path = found->get_bool(0, 5);
    // A row whose columns cannot be read is handled like a missing one: the insert keeps it.
    if (!id || !session || !trip || !manual || !thumb || !path)
        return StoredImage{};
    return StoredImage{StoredImageRow{*id, *session, *trip, *manual, *thumb, *path}};
}

namespace {

/// The country name and code a photo's row takes: the canonical pair when the name is known.
std::pair<std::optional<std::string>, std::optional<std::string>>
stored_country(const PersistPhoto& photo) {
    std::optional<std::string> name;
    std::optional<std::string> code = photo.country_code;
    if (photo.country) {
        name = photo.country;
        std::optional<std::string_view> given_code;
        if (photo.country_code) given_code = *photo.country_code;
        if (auto canonical = country_names::canonical(*photo.country, given_code)) {
            name = canonical->first;
            code = canonical->second;
        }
    }
    return {std::move(name), std::move(code)};
}

/// A text column's value as the place helpers take it.
std::optional<std::string_view> text_view(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

/// The gear's text columns, each with its value, in the order they are written.
std::array<std::pair<const char*, const std::optional<std::string>*>, 7>
gear_texts(const Gear& gear) {
    return {{{"camera_make", &gear.camera_make},
             {"camera_model", &gear.camera_model},
             {"camera_serial", &gear.camera_serial},
             {"lens", &gear.lens},
             {"iso", &gear.iso},
             {"aperture", &gear.aperture},
             {"shutter_speed", &gear.shutter_speed}}};
}

/// The frame columns' assignments (their values from `frame_values`, in that order); an absent
/// digest or signature keeps the stored one.
std::string frame_assignments(const IdentifyFrameColumns& columns) {
    std::string sql = "preview_digest = COALESCE(CAST(? AS VARCHAR), preview_digest), "
                      "develop_sig = COALESCE(CAST(? AS VARCHAR), develop_sig), "
                      "frame_basis = 'lr_plugin', frame_edited = ?, frame_w = ?, frame_h = ?, "
                      "frame_geometry = ?";
    // A new thumbnail: the display rendering made from the old one is stale.
    if (columns.thumb_version)
        sql += ", thumb_version = ?, display_version = 0, preview_path = NULL, "
               "preview_orient = NULL";
    return sql;
}

std::vector<db::Param> frame_values(const IdentifyFrameColumns& columns) {
    std::vector<db::Param> params{columns.preview_digest, columns.develop_sig, columns.edited,
                                  columns.frame_w,        columns.frame_h,     columns.geometry_json};
    if (columns.thumb_version) params.emplace_back(*columns.thumb_version);
    return params;
}

/// The photo's columns in one statement: its fields, and with `road` the catalog place and the
/// frame columns, each as the place's and the frame's own statements would leave them after it.
Result<void> update_photo_fields(db::Connection& conn, std::int64_t image_id,
                                 const PersistPhoto& photo, bool set_country, bool fill_thumb,
                                 bool fill_path, const IdentifyRoadColumns* road = nullptr) {
    std::vector<std::string> sets;
    std::vector<db::Param> params;
    auto add = [&](std::string assignment, std::vector<db::Param> values) {
        sets.push_back(std::move(assignment));
        for (auto& v : values)
            params.push_back(std::move(v));
    };
    constexpr std::string_view by_hand = "COALESCE(location_manual, FALSE)";
    std::optional<std::string> code;
    if (set_country) {
        // A place set by hand keeps its country.
        auto [name, given_code] = stored_country(photo);
        code = std::move(given_code);
        add(fmt::format("country = CASE WHEN {} THEN country ELSE CAST(? AS VARCHAR) END", by_hand),
            {name});
        if (!road)
            add(fmt::format("country_code = CASE WHEN {} THEN country_code ELSE CAST(? AS "
                            "VARCHAR) END",
                            by_hand),
                {code});
    }
    if (road) {
        // The catalog place leaves a place set by hand alone; its label depends on whether the
        // row has a position, and its code only fills a country code left empty by the above.
        const auto placed = iptc_place_label(text_view(road->location), text_view(road->city),
                                             text_view(road->state), true);
        const auto unplaced = iptc_place_label(text_view(road->location), text_view(road->city),
                                               text_view(road->state), false);
        add(fmt::format("location = CASE WHEN {} THEN location WHEN lat IS NOT NULL AND lon IS "
                        "NOT NULL THEN CAST(? AS VARCHAR) ELSE CAST(? AS VARCHAR) END",
                        by_hand),
            {placed, unplaced});
        const std::optional<std::string> iptc_code =
            iptc_country_code(text_view(road->iso_country_code));
        if (set_country)
            add(fmt::format("country_code = CASE WHEN {} THEN country_code WHEN CAST(? AS VARCHAR) "
                            "IS NULL OR CAST(? AS VARCHAR) = '' THEN COALESCE(CAST(? AS VARCHAR), "
                            "CAST(? AS VARCHAR)) ELSE CAST(? AS VARCHAR) END",
                            by_hand),
                {code, code, iptc_code, code, code});
        else
            add(fmt::format("country_code = CASE WHEN {} THEN country_code WHEN country_code IS "
                            "NULL OR country_code = '' THEN COALESCE(CAST(? AS VARCHAR), "
                            "country_code) ELSE country_code END",
                            by_hand),
                {iptc_code});
    }
    if (photo.rating) add("rating = ?", {*photo.rating});
    if (photo.color_label) add("color_label = ?", {*photo.color_label});
    if (photo.edited) add("edited = ?", {*photo.edited});
    if (photo.captured_at)
        add(capture_date::source_set("", capture_date::bound_date),
            {*photo.captured_at, *photo.captured_at});
    for (const auto& [column, value] : gear_texts(photo.gear)) {
        if (!*value) continue;
        auto canonical = image_source::canonical_exposure_text(column, **value);
        add(fmt::format("{} = ?", column), {canonical.value_or(**value)});
    }
    if (photo.gear.focal_mm) add("focal_mm = ?", {*photo.gear.focal_mm});
    // Only a detector run stamps the photo analysed; without one it waits for the detector.
    if (photo.replace_detections) add("analyzed_at = now()", {});
    if (fill_thumb && photo.thumbnail_path) add("thumbnail_path = ?", {*photo.thumbnail_path});
    if (fill_path && photo.lr_path) add("lr_path = ?", {*photo.lr_path});
    if (road) add(frame_assignments(road->frame), frame_values(road->frame));
    // A photo placed by hand that no detector saw may have nothing to change.
    if (sets.empty()) return {};
    params.push_back(image_id);
    std::string sql = "UPDATE images SET ";
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += sets[i];
    }
    sql += " WHERE id = ?";
    // The photos of one run mostly fill the same columns, so the few forms stay prepared.
    auto done = conn.execute_kept(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

/// The images row of a photo read as absent, in one statement: the columns of a new row and,
/// with the values `update_photo_fields` would give them on that row, the photo's fields (and
/// with `road` the place and the frame). Returns its id; fails with the database error.
Result<std::int64_t> insert_photo_row(db::Connection& conn, const PersistPhoto& photo,
                                      const IdentifyRoadColumns* road,
                                      const NewRowColumns* more = nullptr) {
    std::string columns(database_migrations::new_image_columns);
    std::string values = "?, ?, ?, ?, ?, ?, ?";
    std::vector<db::Param> params = database_migrations::new_image_values(
        photo.lr_id, photo.session_id, photo.lat, photo.lon, photo.catalog, photo.lr_path,
        photo.thumbnail_path);
    auto add = [&](std::string_view column, std::string_view value, db::Param param) {
        columns += ", ";
        columns += column;
        values += ", ";
        values += value;
        params.push_back(std::move(param));
    };
    // A new row is never placed by hand, so the country always goes in.
    auto [name, code] = stored_country(photo);
    add("country", "CAST(? AS VARCHAR)", name);
    if (road) {
        const bool has_position = database_migrations::storable_position(photo.lat, photo.lon);
        add("location", "CAST(? AS VARCHAR)",
            iptc_place_label(text_view(road->location), text_view(road->city),
                             text_view(road->state), has_position));
        // The catalog's code only fills a code the country left empty.
        if (!code || code->empty())
            if (auto iptc_code = iptc_country_code(text_view(road->iso_country_code)))
                code = iptc_code;
    }
    add("country_code", "CAST(? AS VARCHAR)", code);
    if (photo.rating) add("rating", "?", *photo.rating);
    if (photo.color_label) add("color_label", "?", *photo.color_label);
    if (photo.edited) add("edited", "?", *photo.edited);
    // Nobody has corrected the date of a new row by hand: the source's date is the date.
    if (photo.captured_at) add("captured_at", capture_date::bound_date, *photo.captured_at);
    for (const auto& [column, value] : gear_texts(photo.gear)) {
        if (!*value) continue;
        auto canonical = image_source::canonical_exposure_text(column, **value);
        add(column, "?", canonical.value_or(**value));
    }
    if (photo.gear.focal_mm) add("focal_mm", "?", *photo.gear.focal_mm);
    if (photo.replace_detections) {
        columns += ", analyzed_at";
        values += ", now()";
    }
    if (road) {
        const IdentifyFrameColumns& frame = road->frame;
        add("preview_digest", "CAST(? AS VARCHAR)", frame.preview_digest);
        add("develop_sig", "CAST(? AS VARCHAR)", frame.develop_sig);
        columns += ", frame_basis";
        values += ", 'lr_plugin'";
        add("frame_edited", "?", frame.edited);
        add("frame_w", "?", frame.frame_w);
        add("frame_h", "?", frame.frame_h);
        add("frame_geometry", "?", frame.geometry_json);
        if (frame.thumb_version) {
            add("thumb_version", "?", *frame.thumb_version);
            columns += ", display_version";
            values += ", 0";
        }
    }
    if (more) {
        columns += more->names;
        values += more->values;
        params.insert(params.end(), more->params.begin(), more->params.end());
    }
    // Few forms: the photos of one run mostly send the same fields.
    auto inserted = conn.execute_kept(
        "INSERT INTO images (" + columns + ") VALUES (" + values + ") RETURNING id", params);
    if (!inserted) return std::unexpected(inserted.error());
    auto id = inserted->row_count() > 0 ? inserted->get_int64(0, 0) : std::nullopt;
    if (!id) return fail(Errc::not_found, "no photo id returned by the insert");
    return *id;
}
} // namespace

/// `persist_identify_txn_scored` over the photo's row as `read_stored_image` found it.
Result<std::int64_t> persist_identify_txn_stored(db::Connection& conn, const PersistPhoto& photo,
                                                 const Result<StoredImage>& stored,
                                                 const ScoresWhenNeeded& scores_when_needed,
                                                 const IdentifyRoadColumns* road,
                                                 bool insert_whole_row,
                                                 const NewRowColumns* more) {
    if (!stored) return std::unexpected(stored.error());
    std::int64_t image_id = 0;
    std::int64_t session_id = photo.session_id;
    bool fill_thumb = false;
    bool fill_path = false;
    bool placed_by_hand = false;
    bool fields_written = false;
    if (stored->row) {
        const StoredImageRow& row = *stored->row;
        image_id = row.id;
        session_id = row.session_id;
        placed_by_hand = row.location_manual;
        if (row.has_trip) {
            auto released = ::trips::release_for_gps(conn, photo.lr_id, photo.lat, photo.lon);
            if (!released) return std::unexpected(released.error());
            if (*released) placed_by_hand = false;
        }
        fill_thumb = row.thumb_missing;
        fill_path = row.path_missing;
        if (placed_by_hand) {
            auto normalized = country_names::normalize_photo(conn, image_id);
            if (!normalized) return std::unexpected(normalized.error());
        }
    } else if (stored->absent && insert_whole_row) {
        // One statement instead of the insert and the update below.
        auto inserted = insert_photo_row(conn, photo, road, more);
        if (!inserted) return std::unexpected(inserted.error());
        image_id = *inserted;
        fields_written = true;
    } else {
        auto inserted =
            stored->absent
                ? database_migrations::insert_new_image(conn, photo.lr_id, photo.session_id,
                                                        photo.lat, photo.lon, photo.catalog,
                                                        photo.lr_path, photo.thumbnail_path)
                : database_migrations::insert_image(conn, photo.lr_id, photo.session_id,
                                                    photo.lat, photo.lon, photo.catalog,
                                                    photo.lr_path, photo.thumbnail_path);
        if (!inserted) return std::unexpected(inserted.error());
        image_id = *inserted;
    }
    if (!fields_written) {
        auto fields = update_photo_fields(conn, image_id, photo, !placed_by_hand, fill_thumb,
                                          fill_path, road);
        if (!fields) return std::unexpected(fields.error());
    }

    if (!photo.replace_detections) return image_id;
    auto replaced = replace_fresh_detections(conn, image_id, session_id, photo, *stored,
                                             scores_when_needed());
    if (!replaced) return std::unexpected(replaced.error());
    return image_id;
}

Result<std::int64_t>
persist_identify_txn_scored(db::Connection& conn, const PersistPhoto& photo,
                            std::span<const std::optional<aesthetics::AestheticsScore>> scores) {
    return persist_identify_txn_stored(conn, photo, read_stored_image(conn, photo.lr_id),
                                       [scores] { return scores; });
}

Result<std::int64_t> persist_identify_txn(db::Connection& conn, const PersistPhoto& photo) {
    return persist_identify_txn_scored(conn, photo, {});
}

Result<std::int64_t>
persist_identify_txn_new(db::Connection& conn, const PersistPhoto& photo,
                         std::span<const std::optional<aesthetics::AestheticsScore>> scores,
                         const NewRowColumns& more) {
    // The row is not looked up: the insert itself is the check that it is still absent.
    auto stored = read_absent_image(conn, photo.lr_id);
    if (stored && !stored->absent)
        return fail(Errc::not_found, "the photo's refusals could not be read");
    return persist_identify_txn_stored(conn, photo, stored, [scores] { return scores; }, nullptr,
                                       true, &more);
}

Result<std::int64_t>
persist_identify_road_txn(db::Connection& conn, const PersistPhoto& photo,
                          std::span<const std::optional<aesthetics::AestheticsScore>> scores,
                          const IdentifyRoadColumns& road) {
    return persist_identify_txn_stored(conn, photo, read_stored_image(conn, photo.lr_id),
                                       [scores] { return scores; }, &road);
}

Result<std::int64_t> persist_identify_txn_insert_then_update(
    db::Connection& conn, const PersistPhoto& photo,
    std::span<const std::optional<aesthetics::AestheticsScore>> scores,
    const IdentifyRoadColumns* road) {
    return persist_identify_txn_stored(conn, photo, read_stored_image(conn, photo.lr_id),
                                       [scores] { return scores; }, road, false);
}

Result<void> store_identify_frame_columns(db::Connection& conn,
                                          const IdentifyFrameColumns& columns) {
    // One statement for the row just written.
    std::string sql = "UPDATE images SET " + frame_assignments(columns);
    std::vector<db::Param> params = frame_values(columns);
    sql += " WHERE lr_id = ?";
    params.emplace_back(columns.lr_id);
    auto done = conn.execute_kept(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

} // namespace server
