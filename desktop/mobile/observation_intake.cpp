// Taking in one phone observation: checks, the replay and conflict rules, storing, ingest and
// the application of the phone's decisions.
#include "desktop/mobile/observation_intake.hpp"

#include "core/applog/applog.hpp"
#include "core/hash/blake3.hpp"
#include "desktop/detections/validate_detection.hpp"
#include "desktop/ingest/ingest_one.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/mobile_store.hpp"
#include "desktop/mobile/observation_checks.hpp"
#include "desktop/mobile/observation_rows.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/multipart.hpp"
#include "desktop/sources/independent_catalog.hpp"
#include "desktop/sources/independent_ingest.hpp"
#include "desktop/sources/scan_run.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>

namespace server {
namespace {

// Takes one phone photo and its observation from the multipart body to decided detections.
// post_observation checks the whole upload first, then takes the observation permit, settles
// repeats from the stored row, and runs store_observation, ingest_observation and
// apply_observation in that order. Each step needs the one before: the row holds the payload and
// photo id that are applied, and the ingest supplies the detections that zones are matched to. The
// row's status records how far an earlier attempt came, so a repeated upload can go on with the
// same row.
constexpr std::string_view OBSERVATION_NOT_STORED = "the observation could not be stored";
constexpr std::string_view OBSERVATION_NOT_APPLIED =
    "the observation was stored but could not be applied to the photo";

// A detection's box as two corners, the form ZoneBox has, so that the two can be compared
// directly.
struct Box {
    std::int64_t id = 0;
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

// Overlap area divided by the area both boxes cover together, from 0 to 1. Boxes (0, 0)-(0.4, 0.4)
// and (0.2, 0)-(0.6, 0.4) share 0.08 and cover 0.16 + 0.16 - 0.08 = 0.24, which gives about 0.33.
float iou(const ZoneBox& a, const Box& b) {
    const float w = std::min(a.x2, b.x2) - std::max(a.x1, b.x1);
    const float h = std::min(a.y2, b.y2) - std::max(a.y1, b.y1);
    // Both sides must be positive: for boxes apart in both directions, two negative sides would
    // multiply to a positive area.
    const float inter = w > 0 && h > 0 ? w * h : 0.0f;
    const float sum = (a.x2 - a.x1) * (a.y2 - a.y1) + (b.x2 - b.x1) * (b.y2 - b.y1) - inter;
    // Avoids dividing by zero when neither box has an area.
    return sum > 0 ? inter / sum : 0.0f;
}

// An unset member means the part never came. An observation part whose text could not be read is
// set but blank, so it is refused by the parser and not reported as missing.
struct Upload {
    std::optional<std::string> image;
    std::optional<std::string> observation;
};

std::expected<Upload, Response> read_upload(MultipartReader& reader) {
    Upload upload;
    // Reads until no part is left, in whatever order the parts come. A repeated name replaces the
    // earlier part, and parts with other names are read and dropped.
    for (;;) {
        auto head = reader.next_part();
        if (!head) return std::unexpected(multipart_refusal(head.error()));
        if (!*head) return upload;
        // The limit applies to each part, including those that are then dropped.
        auto bytes = reader.read_all(UPLOAD_LIMIT);
        if (!bytes) return std::unexpected(multipart_refusal(bytes.error()));
        if ((*head)->name == "image") upload.image = std::move(*bytes);
        else if ((*head)->name == "observation")
            upload.observation = part_text(*bytes, (*head)->content_type).value_or("");
    }
}

std::int64_t now_or_zero() { return std::int64_t(unix_seconds_now()); }

/// Keeps the photo, writes (or completes) the row and marks the photo observed.
std::expected<source_scan::IngestItem, std::string>
store_observation(const ServerState& state, const Observation& obs, std::string_view device_id,
                  const std::string& bytes, const std::string& ext, const std::string& digest) {
    // The file is kept before the row is written, so the row does not name a photo that failed to
    // be saved.
    auto kept = keep_original(state, bytes, ext);
    if (!kept) return std::unexpected(kept.error());
    const auto items = independent_items({kept->string()});
    if (items.empty()) return std::unexpected(std::string("stored file is not a supported photo"));
    const source_scan::IngestItem& item = items.front();
    AppState* app = state.app();
    {
        auto writer = app->db.writer.lock();
        // For an id already stored, only a missing photo id or path is filled in. Payload, digest,
        // owner and revision stay, so a row that was edited up to revision 2 keeps those edits
        // when the same photo is sent again.
        auto written = writer->execute(
            "INSERT INTO mobile_observations (id, device_id, received_at, image_digest, "
            "photo_lr_id, payload, lat, lon, captured_at, stored_path, revision) VALUES (?, ?, ?, "
            "?, ?, ?, ?, ?, ?, ?, 0) ON CONFLICT (id) DO UPDATE SET photo_lr_id = "
            "COALESCE(mobile_observations.photo_lr_id, excluded.photo_lr_id), stored_path = "
            "COALESCE(mobile_observations.stored_path, excluded.stored_path)",
            {obs.observation_id, std::string(device_id), now_or_zero(), digest, item.lr_id,
             observation_text(obs), obs.lat, obs.lon, obs.captured_at, item.path});
        if (!written) return std::unexpected("observation row: " + written.error().message);
    }
    // Follows the successful write, so a failed one leaves the in-memory set unchanged.
    if (app->mobile) app->mobile->observed.with([&](auto& ids) { ids.insert(item.lr_id); });
    return item;
}

} // namespace

// Returns whether the photo is in the images table afterwards, which is what apply_observation
// needs. The photos of one day share a single 'mobile' session, made by the first of them.
bool ingest_observation(const ServerState& state, const source_scan::IngestItem& item) {
    AppState* app = state.app();
    if (!app) return false;
    const std::string catalog(kIndependentCatalog);
    std::optional<std::int64_t> session;
    {
        // One writer lock covers both the search and the insert, so two callers cannot each find
        // no session and create one.
        auto writer = app->db.writer.lock();
        auto found = writer->execute(
            "SELECT id FROM sessions WHERE catalog = ? AND source = 'mobile' AND "
            "CAST(started_at AS DATE) = current_date ORDER BY id DESC LIMIT 1",
            {catalog});
        if (found && found->row_count() > 0) session = found->get_int64(0, 0);
        if (!session) {
            auto made = writer->execute("INSERT INTO sessions (catalog, source, image_count) "
                                        "VALUES (?, 'mobile', 0) RETURNING id",
                                        {catalog});
            if (!made || made->row_count() == 0) {
                applog::durable(fmt::format("[mobile] observation session: {}",
                                            made ? "no id returned" : made.error().message));
                return false;
            }
            session = made->get_int64(0, 0);
        }
    }
    // A new breaker for each photo, so nothing counted for an earlier photo carries over.
    ingest_breaker::IngestBreaker breaker;
    (void)ingest_one(state, catalog, *session, item, "independent", breaker);
    // The outcome of ingest_one is ignored and the table is asked instead, so a photo that was
    // already there also counts as present.
    bool present = false;
    {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT COUNT(*) > 0 FROM images WHERE lr_id = ?", {item.lr_id});
        present = rows && rows->row_count() > 0 && rows->get_bool(0, 0).value_or(false);
        // Removes the session only while it counts no images; a session already holding photos
        // from earlier today stays.
        if (!present)
            (void)writer->execute("DELETE FROM sessions WHERE id = ? AND image_count = 0",
                                  {*session});
    }
    if (present) ensure_independent_catalog(state);
    return present;
}

// Works in four steps: read the payload and the photo's boxes, work out names and candidates,
// match and decide zone by zone, then store the links. The decisions come from the stored row and
// not from the request, so edits saved in the meantime are included.
std::expected<void, std::string> apply_observation(const ServerState& state, std::string_view id,
                                                   std::string_view device_id) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error().message);
    AppState* app = *available;
    std::optional<std::string> payload, photo;
    std::vector<Box> boxes;
    {
        auto reader = app->db.read_pool.lock();
        auto row = reader.conn().execute(
            "SELECT payload, photo_lr_id FROM mobile_observations WHERE id = ?", {std::string(id)});
        if (!row) return std::unexpected(row.error().message);
        if (row->row_count() > 0) {
            payload = row->get_text(0, 0);
            photo = row->get_text(0, 1);
        }
        // The fixed order by id makes the matching repeatable, as ties are settled by position.
        auto found = reader.conn().execute(
            "SELECT d.id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h FROM detections d JOIN images i "
            "ON i.id = d.image_id WHERE i.lr_id = ? ORDER BY d.id",
            {photo.value_or("")});
        if (!found) return std::unexpected(found.error().message);
        for (std::size_t r = 0; r < found->row_count(); ++r) {
            auto did = found->get_int64(r, 0);
            auto x = found->get_double(r, 1), y = found->get_double(r, 2);
            auto w = found->get_double(r, 3), h = found->get_double(r, 4);
            // A detection with any NULL coordinate cannot be compared, so it is left out of the
            // matching.
            if (!did || !x || !y || !w || !h) continue;
            // Turns corner and size into two corners: x = 0.2 with width 0.3 gives x2 = 0.5.
            boxes.push_back({*did, float(*x), float(*y), float(*x + *w), float(*y + *h)});
        }
    }
    auto obs = parse_observation(payload.value_or(""));
    if (!obs) return std::unexpected(obs.error().message);

    // Both lists are indexed like the zones. They are filled before any detection is written, so
    // the taxonomy lookups do not run under the database writer lock.
    std::vector<std::optional<std::string>> species, candidates;
    for (const Zone& zone : obs->zones) {
        species.push_back(zone_species(state, zone));
        candidates.push_back(suggestion_candidates(state, zone));
    }
    // Marks boxes already given away, so that two zones never decide the same detection.
    std::vector<bool> taken(boxes.size(), false);
    nlohmann::json links = nlohmann::json::array();
    std::size_t matched = 0;
    ServerState shared = state;
    // Zones choose in the order sent, each taking the best box that is still free.
    for (std::size_t z = 0; z < obs->zones.size(); ++z) {
        std::optional<std::size_t> best;
        float best_iou = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            if (taken[b]) continue;
            const float score = iou(obs->zones[z].box, boxes[b]);
            // A box must reach MATCH_IOU to count at all. Because of >=, the later of two equal
            // scores wins, which is the higher detection id.
            if (score >= MATCH_IOU && (!best || score >= best_iou)) {
                best = b;
                best_iou = score;
            }
        }
        if (!best) {
            applog::durable(fmt::format("[mobile] observation {}: a zone has no box on {}", id,
                                        applog::escape_control(photo.value_or(""))));
            // The null holds the zone's place: entry i must stay zone i, because apply_edit looks
            // links up by zone index.
            links.push_back(nullptr);
            continue;
        }
        taken[*best] = true;
        const std::int64_t detection = boxes[*best].id;
        // The phone's suggestion only fills an empty list and never replaces existing candidates.
        // The writer lock ends with this block, before validate_detection is called.
        if (candidates[z]) {
            auto writer = app->db.writer.lock();
            (void)writer->execute("UPDATE detections SET candidates = ? WHERE id = ? AND "
                                  "(candidates IS NULL OR candidates IN ('', '[]'))",
                                  {*candidates[z], detection});
        }
        // "rank" counts as validated here; the species label carries the genus or family.
        const std::string decision = obs->zones[z].state == "rejected" ? "rejected" : "validated";
        auto validated = validate_detection(shared, detection, species[z], decision, std::nullopt,
                                            DecidedBy{std::string(device_id)});
        // Leaves before the status is set, so sending the same upload again runs the matching
        // anew. Zones decided before the failure keep their decisions.
        if (!validated)
            return std::unexpected(fmt::format("validate {}: {}", detection,
                                               validated.error().second.dump()));
        links.push_back(detection);
        ++matched;
    }
    {
        auto writer = app->db.writer.lock();
        // Comes last, and one statement sets both status and links, so "analysed" is not recorded
        // before the links an edit depends on.
        auto done = writer->execute("UPDATE mobile_observations SET status = 'analysed', "
                                    "detection_ids = ?, applied_at = ? WHERE id = ?",
                                    {links.dump(), now_or_zero(), std::string(id)});
        if (!done) return std::unexpected(done.error().message);
    }
    applog::durable(fmt::format("[mobile] observation {} applied on {}: {} box(es)", id,
                                applog::escape_control(photo.value_or("")), matched));
    return {};
}

Result<Response> post_observation(ServerState& state, const Request& request) {
    const auto device = device_of(request);
    auto boundary = multipart_boundary(request.header("content-type").value_or(""));
    // The parts are read from the body stream, so a request without a reader is refused like one
    // without a boundary.
    if (!boundary || !request.body_reader)
        return Response::text(400, "expected a multipart/form-data body with a boundary");
    AppState* app = state.app();
    if (!device || !app || !app->mobile)
        return mobile_unauthorized("token_missing", "this route requires a device token");

    MultipartReader reader(*request.body_reader, *boundary);
    auto upload = read_upload(reader);
    if (!upload) return std::move(upload.error());
    if (!upload->observation)
        return err(400, "bad_observation", "multipart part `observation` (JSON) is missing");
    auto obs = parse_observation(*upload->observation);
    if (!obs) return err(400, "bad_observation", obs.error().message);
    // Also normalises the id in place, which has to happen before the row lookup below uses it.
    if (auto checked = check_observation(*obs); !checked)
        return err(400, "bad_observation", checked.error());
    if (!upload->image) return err(400, "image_required", "multipart part `image` is missing");
    // The type is judged from the bytes themselves; the part's declared content type plays no
    // role.
    const auto ext = sniff_ext(*upload->image);
    // HEIC is recognised but refused with its own code, so the phone can tell it from an unknown
    // format. An empty result does not equal "heic" and falls through to the next test.
    if (ext == "heic")
        return err(415, "heic_unsupported", "HEIC is decoded on macOS only; send JPEG");
    if (!ext) return err(415, "unsupported_image", "expected JPEG, HEIC or PNG");
    // Stored with the row and compared on a repeat, to tell the same photo from another one under
    // the same id.
    const std::string digest = hash::blake3_hex(*upload->image);
    const std::string& id = obs->observation_id;

    // Taken only once the body is read and checked, so a slow upload does not hold up others. It
    // is kept until return, so two uploads of one id cannot both pass the tests below as new.
    rt::Semaphore::Permit permit = app->mobile->observation_permit.acquire();
    if (auto known = stored_observation(state, id)) {
        // Another phone's id, withdrawn or not, or another photo under this id: never
        // overwritten, replayed or shown.
        if (owner_of(state, id) != device->id)
            return err(409, "observation_conflict",
                               "this observationId was used for another photo");
        // Tested before the digest, so a withdrawn observation is answered with its document
        // whatever photo comes, and is not stored again.
        if (known->second == "deleted") return observation_answer(state, id);
        if (known->first != digest)
            return err(409, "observation_conflict",
                               "this observationId was used for another photo");
        // A finished observation is answered without repeating any work. With the same photo and
        // any other status, the code goes on and tries the remaining steps again.
        if (known->second == "analysed") return observation_answer(state, id);
    }
    std::expected<source_scan::IngestItem, std::string> item = std::unexpected(std::string());
    try {
        item = store_observation(state, *obs, device->id, *upload->image, *ext, digest);
    } catch (const std::exception& e) {
        return internal_err("internal", OBSERVATION_NOT_STORED, e.what());
    }
    if (!item) return internal_err("store_failed", OBSERVATION_NOT_STORED, item.error());
    applog::durable(fmt::format("[mobile] observation {} received from {} ({} zone(s))", id,
                                device->id, raw_zone_count(*upload->observation)));
    bool present = false;
    try {
        // An exception counts as a photo that did not get in: the request still gets the
        // observation document, and the kept file and row remain.
        present = ingest_observation(state, *item);
    } catch (const std::exception&) {
        present = false;
    }
    if (!present) {
        // "skipped" is not final: the same photo sent again passes the tests above and gets
        // another ingest.
        set_status(state, id, "skipped");
        return observation_answer(state, id);
    }
    try {
        // After a failure here the photo and row stay, with the status not yet "analysed", so a
        // repeat can complete the work.
        if (auto applied = apply_observation(state, id, device->id); !applied)
            return internal_err("apply_failed", OBSERVATION_NOT_APPLIED, applied.error());
    } catch (const std::exception& e) {
        return internal_err("internal", OBSERVATION_NOT_APPLIED, e.what());
    }
    // Sent after the decisions are stored, so a view that reloads on it finds them.
    state.send_ui(DataChanged{});
    return observation_answer(state, id);
}

} // namespace server
