// Photo and detection rows of the phone's sync pages, read with two statements per page.
#include "desktop/mobile/sync_photos.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/platform/regular_file.hpp"
#include "core/rank_level/rank_level.hpp"
#include "core/taxonomy/names.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "core/db/sql_text.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/v1/photo_doc.hpp"

#include <cmath>
#include <fstream>
#include <map>

namespace server {
namespace {

// photo_object reads these columns by position, from 0 for the image id to 21 for the trip, so a
// column added or moved here must be matched there. The left join keeps photos whose catalog has
// no row. The text stops inside the open parenthesis of the id list, which photo_statement fills
// and closes.
constexpr const char* PHOTO_COLUMNS =
    "SELECT i.id, i.lr_id, strftime(i.captured_at, '%Y-%m-%dT%H:%M:%S'), c.kind, i.country, "
    "i.country_code, COALESCE(i.master_name, i.lr_path), i.content_hash, i.camera_make, "
    "i.camera_model, i.lens, i.focal_mm, i.iso, i.aperture, i.shutter_speed, "
    "COALESCE(i.master_w, i.frame_w), COALESCE(i.master_h, i.frame_h), i.lat, i.lon, i.location, "
    "COALESCE(i.rev, 0), i.trip_id FROM images i LEFT JOIN catalogs c ON c.name = i.catalog "
    "WHERE i.lr_id IN (";

// detection_object reads these by position too, from 0 for the photo's lr_id to 16 for the rarity
// score. NULLIF turns an empty geo list '[]' into NULL so that COALESCE moves on to the plain
// candidates; without it an empty list would hide them.
constexpr const char* DETECTION_COLUMNS =
    "SELECT i.lr_id, d.id, COALESCE(d.bbox_x,0), COALESCE(d.bbox_y,0), COALESCE(d.bbox_w,0), "
    "COALESCE(d.bbox_h,0), COALESCE(d.state,'to_review'), d.validated_species, "
    "COALESCE(NULLIF(d.candidates_geo, '[]'), d.candidates, '[]'), d.rtdetr_confidence, "
    "COALESCE(d.manual, FALSE), d.validation_source, d.animal_class, d.breed, d.breed_prob, "
    "COALESCE(d.breed_manual, FALSE), d.iucn_rarity_score FROM detections d JOIN images i ON "
    "i.id = d.image_id WHERE i.lr_id IN (";

/// Header bytes read for the size of a photo whose size was never stored.
constexpr std::size_t HEADER_BYTES = 256 * 1024;

nlohmann::json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json();
}

// JSON has no NaN or infinity, so a value that is not finite is sent as null, like a missing one.
nlohmann::json number_or_null(std::optional<double> value) {
    return value && std::isfinite(*value) ? nlohmann::json(*value) : nlohmann::json();
}

/// The last piece of the text split at "/" and "\\"; nothing when it is empty.
std::optional<std::string> file_name_of(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    const std::size_t cut = path->find_last_of("/\\");
    // "trips/a.jpg" gives "a.jpg" and a text without a separator is kept whole. "trips/" leaves an
    // empty piece, which counts as no name.
    std::string name = cut == std::string::npos ? *path : path->substr(cut + 1);
    if (name.empty()) return std::nullopt;
    return name;
}

/// (width, height) from the header of the image file at `path`; nothing when unreadable.
std::optional<std::pair<std::uint32_t, std::uint32_t>> header_size_of(const std::string& path) {
    platform::RegularFile file = platform::RegularFile::open(path);
    if (!file.ok()) return std::nullopt;
    std::optional<std::string> read = file.read(HEADER_BYTES);
    if (!read) return std::nullopt;
    const std::string& head = *read;
    // The type is told from the bytes, not from the path's extension. HEIC stops here, so such a
    // photo without a stored size keeps it null.
    auto ext = sniff_ext(head);
    if (!ext || *ext == "heic") return std::nullopt;
    return header_size(head, *ext);
}

struct Candidate {
    std::string name;
    std::optional<double> score;
};

// Text that is not a JSON array yields an empty list rather than an error. Elements without a
// usable name are skipped and do not count towards `most`: with 3 wanted and the first of five
// unnamed, the second to fourth are returned.
std::vector<Candidate> first_candidates(const std::string& text, std::size_t most) {
    std::vector<Candidate> out;
    auto list = nlohmann::json::parse(text, nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& element : list) {
        if (out.size() == most) break;
        if (auto named = taxonomy::candidate_name_and_confidence(element))
            out.push_back({std::move(named->first), named->second});
    }
    return out;
}

// Turns one detection row into its JSON and adds every species name it mentions to
// `species_names`, which later decides the species entries of the page. A name sent here but not
// added there would reach the phone without an entry.
nlohmann::json detection_object(const db::QueryResult& rows, std::size_t r,
                                std::set<std::string>& species_names) {
    const auto id = rows.get_int64(r, 1).value_or(0);
    const auto x = static_cast<float>(rows.get_double(r, 2).value_or(0));
    const auto y = static_cast<float>(rows.get_double(r, 3).value_or(0));
    const auto w = static_cast<float>(rows.get_double(r, 4).value_or(0));
    const auto h = static_cast<float>(rows.get_double(r, 5).value_or(0));
    const std::string state = rows.get_text(r, 6).value_or("to_review");
    const auto validated_species = rows.get_text(r, 7);
    const auto candidates = first_candidates(rows.get_text(r, 8).value_or("[]"), 3);
    const auto detector = rows.get_double(r, 9);
    const bool manual = rows.get_bool(r, 10).value_or(false);
    const auto source = rows.get_text(r, 11);
    const auto animal_class = rows.get_text(r, 12);
    const auto breed = rows.get_text(r, 13);
    const auto breed_prob = rows.get_double(r, 14);
    const bool breed_manual = rows.get_bool(r, 15).value_or(false);
    const auto iucn = rows.get_double(r, 16);

    // A decided detection shows its validated species, or the top candidate if none is stored,
    // with a null score and no candidates. An undecided one shows the top candidate with its score
    // and lists up to three. With A at 0.8 and B at 0.1, "to_review" gives species A, score 0.8
    // and both listed; "validated" without a stored species gives A, null and an empty list.
    const bool decided = state == "validated" || state == "overridden";
    std::optional<std::string> species;
    std::optional<double> score;
    if (decided) {
        species = validated_species;
        if (!species && !candidates.empty()) species = candidates.front().name;
    } else if (!candidates.empty()) {
        species = candidates.front().name;
        score = candidates.front().score;
    }
    if (species) species_names.insert(*species);
    nlohmann::json listed = nlohmann::json::array();
    if (!decided)
        for (const Candidate& c : candidates) {
            species_names.insert(c.name);
            listed.push_back({{"scientificName", c.name}, {"score", number_or_null(c.score)}});
        }

    nlohmann::json breed_json;
    // A breed is sent only when the species chosen above is a dog, so a label left on a detection
    // now showing another species stays out.
    if (breed && species && breed::is_dog(*species)) {
        const std::string label(common::trim_unicode(*breed));
        if (!label.empty())
            breed_json = {{"label", label},
                          {"manual", breed_manual},
                          {"score", breed_prob ? number_or_null(breed_prob)
                                               : nlohmann::json(breed_manual ? 1.0 : 0.0)}};
    }
    std::string origin = "ai";
    // The phone as source is tested first, so a detection validated there keeps "phone" although
    // it is also decided.
    if (source && *source == "phone") origin = "phone";
    else if (decided || manual) origin = "mac";

    nlohmann::json det = nlohmann::json::object();
    // Stored as corner plus size, sent as two corners: x 0.25 with w 0.5 becomes x1 0.25 and x2
    // 0.75.
    det["box"] = {{"x1", number_or_null(x)},
                  {"x2", number_or_null(x + w)},
                  {"y1", number_or_null(y)},
                  {"y2", number_or_null(y + h)}};
    det["breed"] = std::move(breed_json);
    det["candidates"] = std::move(listed);
    det["category"] = animal_class.value_or("animal");
    det["detectorScore"] = number_or_null(detector);
    det["id"] = id;
    // A score of zero or below is sent as null, the same as no score.
    det["iucn"] = iucn && *iucn > 0 ? number_or_null(iucn) : nlohmann::json();
    det["origin"] = origin;
    // A name that has a base name stands for a genus or family; any other counts as a species, and
    // no species gives a null rank.
    det["rank"] = !species ? nlohmann::json()
                  : rank_level::base_name(*species) ? nlohmann::json("genus_or_family")
                                                    : nlohmann::json("species");
    det["score"] = number_or_null(score);
    det["species"] = text_or_null(species);
    det["state"] = state;
    return det;
}

/// One photo object without its detections; its `lr_id` in `lr_id`.
nlohmann::json photo_object(const db::QueryResult& rows, std::size_t r) {
    const auto path = rows.get_text(r, 6);
    std::optional<std::int64_t> width = rows.get_int64(r, 15);
    std::optional<std::int64_t> height = rows.get_int64(r, 16);
    // The image file is opened only when no width is stored and a path is known. Both values are
    // then replaced together, so width and height come from the same header; if it cannot be read,
    // the stored values stand.
    if (!width && path) {
        if (auto size = header_size_of(*path)) {
            width = size->first;
            height = size->second;
        }
    }
    nlohmann::json photo = nlohmann::json::object();
    photo["capturedAt"] = text_or_null(rows.get_text(r, 2));
    photo["catalogKind"] = rows.get_text(r, 3).value_or("lightroom");
    photo["cloudId"] = nullptr;
    photo["country"] = text_or_null(rows.get_text(r, 4));
    photo["countryCode"] = text_or_null(rows.get_text(r, 5));
    photo["fileName"] = text_or_null(file_name_of(path));
    photo["fingerprint"] = text_or_null(rows.get_text(r, 7));
    photo["gear"] = gear_json(rows.get_text(r, 8), rows.get_text(r, 9), rows.get_text(r, 10),
                              rows.get_text(r, 12), rows.get_text(r, 13), rows.get_text(r, 14),
                              rows.get_double(r, 11));
    photo["height"] = height ? nlohmann::json(*height) : nlohmann::json();
    photo["id"] = rows.get_text(r, 1).value_or("");
    photo["lat"] = number_or_null(rows.get_double(r, 17));
    photo["lon"] = number_or_null(rows.get_double(r, 18));
    photo["place"] = text_or_null(rows.get_text(r, 19));
    photo["rev"] = rows.get_int64(r, 20).value_or(0);
    auto trip = rows.get_int64(r, 21);
    photo["tripId"] = trip ? nlohmann::json(*trip) : nlohmann::json();
    photo["width"] = width ? nlohmann::json(*width) : nlohmann::json();
    return photo;
}

} // namespace

// `count` must equal the number of ids bound. The order by image id carries through to the photos
// of the page, since photo_rows keeps the row order.
std::string photo_statement(std::size_t count) {
    return std::string(PHOTO_COLUMNS) + db::placeholders(count) + ") ORDER BY i.id";
}

// Needs the ids bound first and the detection threshold after them, as photo_rows does. A
// detection without a state counts as "to_review" and so passes the rejected test.
std::string sync_detection_statement(std::size_t count) {
    return std::string(DETECTION_COLUMNS) + db::placeholders(count) +
           ") AND COALESCE(d.state, 'to_review') <> 'rejected' AND " +
           std::string(visible_detection_sql()) + " ORDER BY d.id";
}

// Null only when there is no focal length and all six texts are missing or blank. As soon as one
// is set, the object carries all seven keys, with null for the missing ones.
nlohmann::json gear_json(const std::optional<std::string>& make,
                         const std::optional<std::string>& model,
                         const std::optional<std::string>& lens,
                         const std::optional<std::string>& iso,
                         const std::optional<std::string>& aperture,
                         const std::optional<std::string>& shutter_speed,
                         std::optional<double> focal_mm) {
    const auto blank = [](const std::optional<std::string>& t) {
        return !t || common::trim_unicode(*t).empty();
    };
    if (!focal_mm && blank(make) && blank(model) && blank(lens) && blank(iso) && blank(aperture) &&
        blank(shutter_speed))
        return nullptr;
    nlohmann::json gear = nlohmann::json::object();
    gear["aperture"] = text_or_null(aperture);
    gear["cameraMake"] = text_or_null(make);
    gear["cameraModel"] = text_or_null(model);
    gear["focalLength"] = number_or_null(focal_mm);
    gear["iso"] = text_or_null(iso);
    gear["lens"] = text_or_null(lens);
    gear["shutterSpeed"] = text_or_null(shutter_speed);
    return gear;
}

Result<PhotoRows> photo_rows(const ServerState& state, const std::vector<std::string>& ids,
                             std::set<std::string>& species) {
    PhotoRows out;
    // Comes before the database check, so a page with nothing to send succeeds even when no
    // database is open.
    if (ids.empty()) return out;
    AppState* app = state.app();
    if (app == nullptr) return std::unexpected(Error{Errc::unavailable, "no database"});
    const float floor = threshold(state);
    std::vector<db::Param> params(ids.begin(), ids.end());

    std::vector<std::pair<std::int64_t, nlohmann::json>> photos;
    std::map<std::string, std::vector<nlohmann::json>, std::less<>> detections;
    {
        auto reader = app->db.read_pool.lock();
        // Runs while `params` holds only the ids; the threshold is appended afterwards because
        // this statement has no placeholder for it.
        auto rows = run_read(reader.conn(), "photos", photo_statement(ids.size()), params);
        if (!rows) return std::unexpected(rows.error());
        for (std::size_t r = 0; r < rows->row_count(); ++r) {
            auto image_id = rows->get_int64(r, 0);
            // A row without an image id or lr_id cannot be matched to its detections, so it is
            // passed over.
            if (!image_id || !rows->get_text(r, 1)) continue;
            photos.emplace_back(*image_id, photo_object(*rows, r));
        }
        // Binds after the ids, matching the place of the visibility condition behind the id list.
        // Appending it earlier would give the photo statement one parameter too many.
        params.emplace_back(static_cast<double>(floor));
        auto dets =
            run_read(reader.conn(), "detections", sync_detection_statement(ids.size()), params);
        if (!dets) return std::unexpected(dets.error());
        for (std::size_t r = 0; r < dets->row_count(); ++r) {
            auto lr_id = dets->get_text(r, 0);
            if (!lr_id || !dets->get_int64(r, 1)) continue;
            // Rows arrive ordered by detection id, so each photo's list keeps that order.
            detections[*lr_id].push_back(detection_object(*dets, r, species));
        }
    }

    std::set<std::string, std::less<>> read;
    // Reading "id" from a const object requires the key to exist, which photo_object ensures by
    // setting it on every photo.
    for (const auto& [image_id, photo] : photos) read.insert(photo["id"].get<std::string>());
    for (const std::string& id : ids)
        if (!read.contains(id)) out.not_belonging.push_back(id);
    for (auto& [image_id, photo] : photos) {
        const std::string id = photo["id"].get<std::string>();
        auto found = detections.find(id);
        // The query already dropped rejected and invisible detections, so a photo with no group
        // here has nothing to show. It goes to `not_belonging`, which page_json sends as a
        // removal, instead of being sent with an empty list.
        if (found == detections.end()) {
            out.not_belonging.push_back(id);
            continue;
        }
        photo["detections"] = std::move(found->second);
        out.photos.push_back(std::move(photo));
    }
    return out;
}

} // namespace server
