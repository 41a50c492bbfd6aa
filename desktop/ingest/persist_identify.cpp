// Storing an identified photo: the database core and the identify task's persist stage.
#include "desktop/ingest/persist_identify.hpp"

#include "core/applog/applog.hpp"
#include "core/capture_date/source_set.hpp"
#include "core/country_names/country_names.hpp"
#include "core/database/row_writers.hpp"
#include "core/db/writer_db.hpp"
#include "core/havrel_link/geometry.hpp"
#include "core/image_source/exposure_forms.hpp"
#include "core/journal/journal.hpp"
#include "core/lrcat/catalog.hpp"
#include "core/lrcat/facts.hpp"
#include "core/lrcat/safe_lr_id.hpp"
#include "core/trips/release_for_gps.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/ingest/identify_task.hpp"
#include "desktop/ingest/identify_thumb.hpp"
#include "desktop/lightroom/lrcat_facts.hpp"
#include "desktop/rt/own_thread.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/perf_metrics.hpp"
#include "desktop/thumbnails/thumb_files.hpp"
#include "desktop/thumbnails/thumb_jpeg.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>

namespace server {
namespace {

using PersistClock = std::chrono::steady_clock;

double persist_ms_since(PersistClock::time_point start) {
    return std::chrono::duration<double, std::milli>(PersistClock::now() - start).count();
}

std::span<const std::uint8_t> persist_bytes(std::string_view bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

/// The stored row of a photo, as step one of the core reads it.
struct StoredImageRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    bool has_trip = false;
    bool location_manual = false;
    bool thumb_missing = false;
    bool path_missing = false;
};

/// What step one finds: the readable row, or whether the photo has no row at all (a row whose
/// columns cannot be read is neither), and for a photo without a row whether the user refused
/// boxes of it.
struct StoredImage {
    std::optional<StoredImageRow> row;
    bool absent = false;
    bool refused = true;
};

Result<StoredImage> read_stored_image(db::Connection& conn, std::string_view lr_id) {
    // Looked up by the lr_id index; only a photo without a row needs its refusals (a one-row
    // form joining the row to them costs more than both lookups).
    auto found = conn.execute_kept(
        "SELECT id, session_id, trip_id IS NOT NULL, COALESCE(location_manual, FALSE), "
        "thumbnail_path IS NULL, (lr_path IS NULL OR lr_path = '') FROM images WHERE lr_id = ?",
        {lr_id});
    if (!found) return std::unexpected(found.error());
    if (found->row_count() == 0) {
        auto refused = conn.execute_kept(
            "SELECT EXISTS (SELECT 1 FROM detection_refusals WHERE lr_id = ?)", {lr_id});
        if (!refused) return std::unexpected(refused.error());
        if (refused->row_count() == 0) return StoredImage{};
        return StoredImage{std::nullopt, true, refused->get_bool(0, 0).value_or(true)};
    }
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
    add("analyzed_at = now()", {});
    if (fill_thumb && photo.thumbnail_path) add("thumbnail_path = ?", {*photo.thumbnail_path});
    if (fill_path && photo.lr_path) add("lr_path = ?", {*photo.lr_path});
    if (road) add(frame_assignments(road->frame), frame_values(road->frame));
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
                                      const IdentifyRoadColumns* road) {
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
    columns += ", analyzed_at";
    values += ", now()";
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
    // Few forms: the photos of one run mostly send the same fields.
    auto inserted = conn.execute_kept(
        "INSERT INTO images (" + columns + ") VALUES (" + values + ") RETURNING id", params);
    if (!inserted) return std::unexpected(inserted.error());
    auto id = inserted->row_count() > 0 ? inserted->get_int64(0, 0) : std::nullopt;
    if (!id) return fail(Errc::not_found, "no photo id returned by the insert");
    return *id;
}

Result<void> insert_fresh_detections(
    db::Connection& conn, std::int64_t image_id, std::int64_t session_id,
    const std::vector<inference::Detection>& fresh,
    const std::vector<std::optional<aesthetics::AestheticsScore>>& fresh_scores) {
    if (fresh.empty()) return {};
    std::string sql = "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, "
                      "bbox_h, animal_class, state, candidates, focus_label, rtdetr_confidence, "
                      "aesthetics_score, focus_score) VALUES ";
    std::vector<db::Param> params;
    params.reserve(fresh.size() * 11);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        const inference::Detection& d = fresh[i];
        const auto& score = fresh_scores[i];
        if (i > 0) sql += ",";
        sql += "(?, ?, ?, ?, ?, ?, ?, 'to_review', '[]', ?, ?, ?, ?)";
        params.insert(params.end(),
                      {image_id, session_id, double(d.x1), double(d.y1), double(d.x2 - d.x1),
                       double(d.y2 - d.y1), d.class_name,
                       score ? score->label : std::string("unknown"), double(d.confidence),
                       score ? db::Param(double(score->score)) : db::Param(nullptr),
                       score ? db::Param(double(score->sharpness)) : db::Param(nullptr)});
    }
    // One form per box count, and a photo holds few boxes.
    auto done = conn.execute_kept(sql, params);
    if (!done) return std::unexpected(done.error());
    return {};
}

} // namespace

namespace {

/// The boxes' scores, asked for only when the boxes are written (they may still be worked out
/// while the row's own statement runs).
using ScoresWhenNeeded =
    std::function<std::span<const std::optional<aesthetics::AestheticsScore>>()>;

/// `persist_identify_txn_scored` over the photo's row as `read_stored_image` found it.
Result<std::int64_t> persist_identify_txn_stored(db::Connection& conn, const PersistPhoto& photo,
                                                 const Result<StoredImage>& stored,
                                                 const ScoresWhenNeeded& scores_when_needed,
                                                 const IdentifyRoadColumns* road = nullptr,
                                                 bool insert_whole_row = true) {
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
        auto inserted = insert_photo_row(conn, photo, road);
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
    const std::span<const std::optional<aesthetics::AestheticsScore>> scores =
        scores_when_needed();
    // A row inserted just now holds no box yet; without refused boxes nothing blocks the fresh.
    Result<std::vector<std::reference_wrapper<const inference::Detection>>> kept =
        fresh_boxes_not_over({}, photo.detections);
    if (!stored->absent || stored->refused)
        kept = fresh_boxes_not_over_preserved(conn, image_id, photo.detections);
    if (!kept) return std::unexpected(kept.error());
    // The filter hands back references into the list, so each keeps its score by position.
    std::vector<inference::Detection> fresh;
    std::vector<std::optional<aesthetics::AestheticsScore>> fresh_scores;
    fresh.reserve(kept->size());
    fresh_scores.reserve(kept->size());
    for (const inference::Detection& d : *kept) {
        const auto at = static_cast<std::size_t>(&d - photo.detections.data());
        fresh.push_back(d);
        fresh_scores.push_back(at < scores.size() ? scores[at] : std::nullopt);
    }
    // A row inserted just now has a fresh id, which no box names yet: nothing to delete.
    if (stored->row || !stored->absent) {
        static const std::string delete_sql =
            fmt::format("DELETE FROM detections WHERE image_id = ? AND {}", UNPRESERVED_SQL);
        auto deleted = conn.execute_kept(delete_sql, {image_id});
        if (!deleted) return std::unexpected(deleted.error());
    }
    auto inserted = insert_fresh_detections(conn, image_id, session_id, fresh, fresh_scores);
    if (!inserted) return std::unexpected(inserted.error());
    return image_id;
}

} // namespace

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

namespace {

/// Size of the JPEG file at `path`, when it exists and its header reads.
std::optional<std::pair<std::uint32_t, std::uint32_t>>
thumb_file_dims(const std::filesystem::path& path) {
    auto bytes = read_thumb_bytes(path);
    if (!bytes) return std::nullopt;
    return jpeg_header_dims(persist_bytes(*bytes));
}

bool geometry_differs(const havrel_link::Geometry& a, const havrel_link::Geometry& b) {
    // Exact comparison; NaN compares unequal and so counts as a change.
    return !(a == b);
}

/// The frame the stored boxes were drawn in, when it can be known.
std::optional<havrel_link::Geometry> previous_geometry(const ServerState& state,
                                                       const IdentifyWork& work,
                                                       const std::filesystem::path& thumb_path,
                                                       const havrel_link::Geometry& next,
                                                       const lrcat::FrameFacts& facts) {
    auto old_dims = thumb_file_dims(thumb_path);
    std::optional<std::string> stored_geometry;
    std::optional<bool> stored_edited;
    {
        auto guard = state.app()->db.writer.lock();
        auto row = guard->execute("SELECT frame_geometry, edited FROM images WHERE lr_id = ?",
                                  {work.lr_id});
        if (row && row->row_count() > 0) {
            stored_geometry = row->get_text(0, 0);
            stored_edited = row->get_bool(0, 1);
        }
    }
    if (stored_geometry)
        if (auto parsed = havrel_link::geometry_from_json(*stored_geometry)) return *parsed;
    if (stored_edited != std::optional<bool>(false) || !old_dims || old_dims->first == 0 ||
        old_dims->second == 0 || !(facts.width > 0) || !(facts.height > 0))
        return std::nullopt;
    const double master_aspect =
        next.rotation % 180 == 0 ? facts.width / facts.height : facts.height / facts.width;
    const double old_aspect = double(old_dims->first) / double(old_dims->second);
    if (std::fabs(old_aspect - master_aspect) > 0.02 * master_aspect) return std::nullopt;
    havrel_link::Geometry full;

    full.rotation = next.rotation;
    full.straighten = 0.0f;
    return full;
}

/// The thumbnail of the photo, and whether the handler's pixels made it (`from_pixels`), with
/// those pixels when the upload itself is the thumbnail.
struct MadeThumb {
    std::string bytes;
    bool from_pixels = false;
    std::optional<inference::RgbaImage> pixels;
    /// Those pixels while they are still being decoded from `bytes`.
    std::future<std::optional<inference::RgbaImage>> pixels_coming;
};

/// Thumbnail bytes for the photo: the upload itself when its short side is at most 800.
MadeThumb make_thumb(const IdentifyWork& work) {
    constexpr std::uint32_t limit = identify_thumb_side;
    if (work.rgba) {
        // The upload is then the file, and the handler's pixels its full-size decode.
        const auto upload = identify_upload_size(work);
        if (std::min(upload.first, upload.second) <= limit)
            return {work.jpeg, true, inference::RgbaImage{work.width, work.height, *work.rgba}};
        if (work.thumb_ahead.valid()) {
            // Made from the same pixels while the detector ran, with the file's pixels.
            if (auto made = work.thumb_ahead.get())
                return {std::move(made->jpeg), true, std::nullopt, std::move(made->pixels)};
            return {work.jpeg};
        }
        // From a reduced decode the thumbnail would be sharper than the full-size one.
        std::optional<JpegBytes> encoded;
        if (upload == std::pair(work.width, work.height))
            encoded = identify_thumb_from_pixels(*work.rgba, work.width, work.height, upload);
        else if (auto full = identify_full_decode(work.jpeg))
            encoded = identify_thumb_from_pixels(full->pixels, full->width, full->height, upload);
        if (encoded) return {std::string(encoded->begin(), encoded->end()), true, std::nullopt};
        return {work.jpeg};
    }
    auto dims = jpeg_header_dims(persist_bytes(work.jpeg));
    if (dims && std::min(dims->first, dims->second) <= limit) return {work.jpeg};
    if (auto resized = resize_jpeg_min(persist_bytes(work.jpeg), limit))
        return {std::string(resized->begin(), resized->end())};
    return {work.jpeg};
}

/// Whether the thumbnail on disk should stay: same shape within 1 % and strictly more pixels.
bool keep_existing_thumb(const std::filesystem::path& path, std::string_view fresh) {
    auto old_dims = thumb_file_dims(path);
    auto new_dims = jpeg_header_dims(persist_bytes(fresh));
    if (!old_dims || !new_dims) return false;
    const double old_aspect = double(old_dims->first) / std::max<double>(old_dims->second, 1);
    const double new_aspect = double(new_dims->first) / std::max<double>(new_dims->second, 1);
    if (std::fabs(new_aspect - old_aspect) > 0.01 * old_aspect) return false;
    return std::uint64_t(old_dims->first) * old_dims->second >
           std::uint64_t(new_dims->first) * new_dims->second;
}

/// Each box's score on the thumbnail's pixels, the box read as its stored columns give it back,
/// worked out in up to `identify_score_pieces` bands of boxes at once on threads of their own
/// (a band that finds no thread is scored by `take`). The pixels' buffer and the boxes must
/// outlive it (the image holding that buffer may move meanwhile).
class IdentifyBoxScoring {
public:
    IdentifyBoxScoring(const inference::RgbaImage& thumb,
                       const std::vector<inference::Detection>& detections)
        : pixels_(thumb.pixels), width_(thumb.width), height_(thumb.height),
          detections_(detections), scores_(detections.size()) {
        const std::size_t n = detections.size();
        const std::size_t band = (n + identify_score_pieces - 1) / identify_score_pieces;
        for (std::size_t first = 0; first < n; first += band) {
            const std::size_t last = std::min(n, first + band);
            try {
                parts_.push_back(std::async(std::launch::async, [this, first, last] {
                    score(first, last);
                }));
            } catch (const std::system_error&) {
                unscored_.emplace_back(first, last);
            }
        }
    }
    IdentifyBoxScoring(const IdentifyBoxScoring&) = delete;

    /// The scores in the boxes' order, once every band is done.
    std::vector<std::optional<aesthetics::AestheticsScore>> take() {
        for (auto& part : parts_)
            part.get();
        parts_.clear();
        for (const auto& [first, last] : unscored_)
            score(first, last);
        unscored_.clear();
        return std::move(scores_);
    }

private:
    static constexpr std::size_t identify_score_pieces = 4;

    void score(std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const inference::Detection& d = detections_[i];
            scores_[i] = aesthetics::score_detection(
                pixels_, width_, height_,
                aesthetics::Box{d.x1, d.y1, d.x2 - d.x1, d.y2 - d.y1}, d.confidence);
        }
    }

    const std::span<const std::uint8_t> pixels_;
    const std::uint32_t width_;
    const std::uint32_t height_;
    const std::vector<inference::Detection>& detections_;
    std::vector<std::optional<aesthetics::AestheticsScore>> scores_;
    // After what the bands write: destroyed first, each future waits for its band.
    std::vector<std::future<void>> parts_;
    std::vector<std::pair<std::size_t, std::size_t>> unscored_;
};

/// The photo's thumbnail once settled: made, kept or written, with the box scores the species
/// stage takes first on the pixels of one written now (maybe still being worked out).
struct SettledThumb {
    MadeThumb made;
    bool changed = false;               ///< a fresh file was to replace the one on disk
    std::optional<std::string> stored;  ///< the path the row names: the kept or written file
    std::optional<std::string> failure; ///< what went wrong, when nothing of it could be settled
    std::vector<std::optional<aesthetics::AestheticsScore>> scored;
    // Reads `made`'s pixels: declared last, so destroyed (and waited for) first.
    std::unique_ptr<IdentifyBoxScoring> scoring;

    /// The box scores once they are done; none unless the file was written.
    std::span<const std::optional<aesthetics::AestheticsScore>> scores() {
        if (scoring) scored = scoring->take();
        scoring.reset();
        if (!stored) scored.clear();
        return scored;
    }
};

/// Makes the thumbnail (waiting for the one made during detection), keeps the file on disk
/// unless `replace` or the fresh one is better, else writes it (a failed write tried once
/// more). `ready` sees the pixels of a thumbnail to be written before the file is there.
SettledThumb settle_identify_thumb(const AppState& app, const IdentifyWork& work,
                                   const std::filesystem::path& thumb_path, bool replace,
                                   const WrittenThumbReady& ready) {
    SettledThumb out;
    const auto thumb_start = PersistClock::now();
    out.made = make_thumb(work);
    perf_log(
        fmt::format("stage=thumb ms={:.1f} lr_id={}", persist_ms_since(thumb_start), work.lr_id));
    out.changed = replace || !keep_existing_thumb(thumb_path, out.made.bytes);
    if (!out.changed) {
        out.stored = thumb_path.string();
        return out;
    }
    // The file is written on a thread of its own while the pixels come back from its bytes and
    // are scored (here, when no thread can start).
    const auto write_file = [&] {
        auto written = write_thumb_file(thumb_path, out.made.bytes);
        if (!written) written = write_thumb_file(thumb_path, out.made.bytes);
        if (!written)
            stderr_line(fmt::format("[wrenlo] thumbnail write error: {}", written.error().message));
        return written.has_value();
    };
    std::future<bool> writing = rt::on_own_thread(write_file);
    if (out.made.pixels_coming.valid()) out.made.pixels = out.made.pixels_coming.get();
    const bool own_pixels = out.made.from_pixels && out.made.pixels;
    // The box scores go in with the boxes instead of taking the writer once more: worked out
    // while the file is written, kept only when it was.
    if (own_pixels && identify_species_stage_runs(app, work))
        out.scoring = std::make_unique<IdentifyBoxScoring>(*out.made.pixels, work.detections);
    if (own_pixels && ready) ready(*out.made.pixels);
    if (writing.get()) out.stored = thumb_path.string();
    return out;
}

/// `settle_identify_thumb`, whatever it throws turned into its `failure`.
SettledThumb settle_identify_thumb_caught(const AppState& app, const IdentifyWork& work,
                                          const std::filesystem::path& thumb_path, bool replace,
                                          const WrittenThumbReady& ready) {
    try {
        return settle_identify_thumb(app, work, thumb_path, replace, ready);
    } catch (const std::exception& e) {
        SettledThumb failed;
        failed.failure = e.what();
        return failed;
    } catch (...) {
        SettledThumb failed;
        failed.failure = "unknown error";
        return failed;
    }
}

void report_persist_failure(std::string_view lr_id, const Error& error) {
    stderr_line(fmt::format("[wrenlo] identify DB error: {}", error.message));
    applog::durable(fmt::format("identify: photo {} not stored, its write was rolled back: {}",
                                applog::escape_control(lr_id), error.message));
}

} // namespace

Result<std::string> read_thumb_bytes(const std::filesystem::path& path) {
    // Plain stdio: a stream reading a folder throws from inside its buffer.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) return std::unexpected(Error{Errc::io, std::strerror(errno)});
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        bytes.append(chunk, n);
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file.get())) return std::unexpected(Error{Errc::io, std::strerror(errno)});
    return bytes;
}

bool persist_identify_work(const ServerState& state, const IdentifyWork& work) {
    std::optional<WrittenThumb> unused;
    return persist_identify_work(state, work, unused).has_value();
}

std::optional<std::int64_t> persist_identify_work(const ServerState& state,
                                                  const IdentifyWork& work,
                                                  std::optional<WrittenThumb>& written_thumb,
                                                  const WrittenThumbReady& ready) {
    written_thumb.reset();
    AppState* app = state.app();
    if (app == nullptr) return std::nullopt;
    const auto stage_start = PersistClock::now();
    const std::filesystem::path thumb_path =
        thumb_path_for(app->thumbs_dir, lrcat::safe_lr_id(work.lr_id), false);
    {
        std::error_code ignored;
        std::filesystem::create_directories(thumb_path.parent_path(), ignored);
    }

    std::optional<std::pair<std::uint32_t, std::uint32_t>> rendition;
    if (work.rgba)
        rendition = identify_upload_size(work);
    else
        rendition = jpeg_header_dims(persist_bytes(work.jpeg));

    std::optional<lrcat::FrameFacts> facts;
    if (work.lr_crop && work.catalog_path)
        if (auto catalog = lrcat::open_sqlite_immutable(*work.catalog_path))
            facts = lrcat::frame_facts(*catalog, work.lr_id);

    std::optional<havrel_link::Geometry> geometry;
    if (work.lr_crop && facts && rendition)
        geometry = havrel_link::lr_frame_geometry(
            havrel_link::LrCrop{(*work.lr_crop)[0], (*work.lr_crop)[1], (*work.lr_crop)[2],
                                (*work.lr_crop)[3]},
            (*work.lr_crop)[4], facts->orientation, facts->width, facts->height, rendition->first,
            rendition->second);

    std::optional<havrel_link::Geometry> previous;
    bool reproject = false;
    if (geometry) {
        previous = previous_geometry(state, work, thumb_path, *geometry, *facts);
        reproject = previous && geometry_differs(*previous, *geometry);
    }

    // The thumbnail is settled on a thread of its own while the transaction reads the photo's
    // stored row and session; the row's own statement waits for it (on this thread when no
    // thread can start).
    const bool replace_thumb = reproject || work.force;
    std::future<SettledThumb> thumb_pending = rt::on_own_thread([&] {
        return settle_identify_thumb_caught(*app, work, thumb_path, replace_thumb, ready);
    });
    std::optional<SettledThumb> thumb;
    const auto settled_thumb = [&]() -> SettledThumb& {
        if (!thumb) thumb = thumb_pending.get();
        return *thumb;
    };

    // The country of the point (when the index is loaded); the request's own name wins.
    std::optional<std::string> country_name;
    std::optional<std::string> country_code;
    if (work.lat && work.lon) {
        const auto geo_start = PersistClock::now();
        if (app->geo_index) {
            auto found = geo::label_and_country_for_point(
                app->geo_index->lookup(*work.lat, *work.lon), std::nullopt);
            country_name = std::move(found.country);
            country_code = std::move(found.code);
        }
        perf_log(
            fmt::format("stage=geo ms={:.1f} lr_id={}", persist_ms_since(geo_start), work.lr_id));
    }
    if (work.country) country_name = work.country;

    // The database part shares its transaction and its writer hold with the photos other
    // workers persist at the same moment; a failure here rolls back only this photo.
    std::optional<double> db_wait_ms;
    std::int64_t image_id = 0;
    std::int64_t session_id = 0;
    std::string session_catalog;
    bool journalled = false;
    db::GroupedWrite write;
    const auto wait_start = PersistClock::now();
    write.write = [&](db::Connection& conn) -> Result<void> {
        if (!db_wait_ms) db_wait_ms = persist_ms_since(wait_start);
        // The photo's row is read once: its session decides the session, the rest the write.
        auto stored_image = read_stored_image(conn, work.lr_id);
        if (!stored_image) return std::unexpected(stored_image.error());
        std::optional<std::int64_t> stored_session;
        if (stored_image->row) stored_session = stored_image->row->session_id;
        auto session = choose_session_for_identify(conn, state, stored_session);
        if (!session) return std::unexpected(session.error());
        // Moving kept boxes journals the photo's change already: one entry per identify.
        journalled = false;
        if (reproject) {
            auto moved = reproject_preserved_boxes(conn, work.lr_id, *previous, *geometry);
            if (!moved) return std::unexpected(moved.error());
            journalled = *moved > 0;
        }
        SettledThumb& settled = settled_thumb();
        if (settled.failure)
            return std::unexpected(Error{Errc::internal, "thumbnail: " + *settled.failure});
        PersistPhoto photo;
        photo.session_id = session->session_id;
        photo.catalog = session->catalog;
        photo.lr_id = work.lr_id;
        if (work.lat) photo.lat = static_cast<float>(*work.lat);
        if (work.lon) photo.lon = static_cast<float>(*work.lon);
        photo.country = country_name;
        photo.country_code = country_code;
        photo.rating = work.rating;
        photo.color_label = work.color_label;
        photo.edited = work.edited;
        photo.lr_path = work.path;
        photo.captured_at = work.captured_at;
        photo.gear = work.gear;
        photo.detections = work.detections;
        // Without the handler's pixels the detector did not run: the stored boxes stay.
        photo.replace_detections = work.rgba.has_value();
        photo.thumbnail_path = settled.stored;
        // The catalog place and the frame go in the row's one statement.
        IdentifyRoadColumns road;
        road.location = work.location;
        road.city = work.city;
        road.state = work.state;
        road.iso_country_code = work.iso_country_code;
        IdentifyFrameColumns& columns = road.frame;
        columns.lr_id = work.lr_id;
        columns.preview_digest = work.preview_digest;
        columns.develop_sig = work.develop_sig;
        columns.edited = work.edited;
        if (geometry) columns.geometry_json = havrel_link::geometry_json(*geometry);
        if (rendition) {
            columns.frame_w = rendition->first;
            columns.frame_h = rendition->second;
        }
        if (settled.changed) columns.thumb_version = thumb_version_now();
        auto stored = persist_identify_txn_stored(
            conn, photo, stored_image, [&settled] { return settled.scores(); }, &road);
        if (!stored) return std::unexpected(stored.error());
        image_id = *stored;
        if (settled.changed)
            drop_display_files(app->thumbs_dir, app->hires_store, work.lr_id);
        session_id = session->session_id;
        session_catalog = session->catalog;
        return {};
    };
    // Journalled in the group's transaction with the photos of the same group in one go (one
    // commit for rows and journal; the hook below only logs); with kept boxes to move, whether
    // the move journalled the photo already is known only after the write.
    if (!reproject) {
        journal::note_change(write, work.lr_id, journal::detections_changed);
        write.changes_in_transaction = &journal::noted_changes_in_transaction;
    }
    write.after_commit = [&](db::Connection& conn) {
        stderr_line(fmt::format("[wrenlo] identify persisted lr_id={} session={} catalog={:?}",
                                applog::escape_control(work.lr_id), session_id, session_catalog));
        const std::int64_t ids[] = {image_id};
        if (reproject && !journalled)
            journal::record_changes_for_images(conn, ids, journal::detections_changed);
    };
    if (!work.rgba)
        stderr_line(fmt::format("[wrenlo] identify {}: detection did not run, stored boxes kept",
                                applog::escape_control(work.lr_id)));
    // Behind other writes the thumbnail and its scores are settled before joining them, so that
    // their shared transaction never waits for them.
    if (app->db.writer.grouped_waiting() > 0 || app->db.writer.lock_waiting() > 0)
        (void)settled_thumb().scores();
    if (auto written = app->db.writer.write_grouped(write); !written) {
        report_persist_failure(work.lr_id, written.error());
        return std::nullopt;
    }
    SettledThumb& settled = settled_thumb();
    if (settled.changed) state.send_ui(ThumbnailUpdated{work.lr_id});
    // Only a thumbnail written now is handed on; a kept one is read back as it is.
    if (settled.changed && settled.stored && settled.made.from_pixels)
        written_thumb = WrittenThumb{std::move(settled.made.bytes), std::move(settled.made.pixels)};
    perf_log(fmt::format("stage=persist db_wait_ms={:.1f} ms={:.1f} lr_id={}", db_wait_ms.value_or(0),
                         persist_ms_since(stage_start), work.lr_id));
    return image_id;
}

} // namespace server
