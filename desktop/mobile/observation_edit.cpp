// Edits of a stored observation: the new payload and revision, and the re-decision of the
// zones' detections that the phone decided last.
#include "desktop/mobile/observation_edit.hpp"

#include "core/applog/applog.hpp"
#include "desktop/detections/validate_detection.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_state.hpp"
#include "desktop/mobile/observation_checks.hpp"
#include "desktop/mobile/observation_rows.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <optional>
#include <vector>

namespace server {
namespace {

// Serves a phone's later edits of an observation and its reading back. patch_observation checks
// the body before it reads any row, then holds the observation permit while it compares owner,
// status and revision, merges the zones into the stored payload and saves it. Only then does it
// call apply_edit, and only for a photo already analysed. apply_edit finds each zone's detection
// through the link list in the row, whose positions are the zone indices.
constexpr const char* kNotFound = "no observation with this id";
constexpr const char* kSendFirst = "no observation with this id \u2014 send it first";
constexpr std::string_view EDIT_NOT_SAVED = "the edit could not be saved";
constexpr std::string_view EDIT_NOT_APPLIED = "the edit was saved but could not be applied to the photo";

/// The zone links of the stored row; empty for NULL, a failed read or another shape.
std::vector<std::optional<std::int64_t>> stored_links(const AppState& app, std::string_view id) {
    std::optional<std::string> text;
    {
        auto reader = app.db.read_pool.lock();
        auto rows = reader.conn().execute(
            "SELECT detection_ids FROM mobile_observations WHERE id = ?", {std::string(id)});
        if (rows && rows->row_count() > 0) text = rows->get_text(0, 0);
    }
    // Without readable links the list is empty, and apply_edit then leaves every zone alone.
    return observation_links_of(text).value_or(std::vector<std::optional<std::int64_t>>{});
}

/// Whether the detection's last decision is a phone's; false for no row or a failed read.
bool decided_on_phone(const AppState& app, std::int64_t detection) {
    auto reader = app.db.read_pool.lock();
    auto rows =
        reader.conn().execute("SELECT validation_source FROM detections WHERE id = ?", {detection});
    return rows && rows->row_count() > 0 && rows->get_text(0, 0) == "phone";
}

/// The edit of the body: nothing when the request carries no body (no content type and no
/// bytes); the JSON reader's own refusal for a body that is not an `Edit`.
std::expected<std::optional<Edit>, Response> edit_of(const Request& request) {
    if (!request.header("content-type") && request.body.empty()) return std::nullopt;
    auto body = read_json_body(request, RepeatedKeys::every_object);
    if (!body) return std::unexpected(body.error().response());
    auto edit = edit_from_json(*body);
    if (!edit) return std::unexpected(body_shape_rejection(edit.error().message).response());
    return std::move(*edit);
}

} // namespace

std::expected<void, std::string> apply_edit(const ServerState& state, std::string_view id,
                                            std::string_view device_id, const Observation& edited,
                                            std::span<const std::size_t> indices) {
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error().message);
    AppState* app = *available;
    // Read once for all zones; entry i belongs to zone i and is null where no detection was
    // matched.
    const auto links = stored_links(*app, id);
    // A non-const copy to pass to validate_detection, since `state` is const here.
    ServerState shared = state;
    for (const std::size_t index : indices) {
        // With links [7, null] and indices 0, 1 and 2, only zone 0 goes on, to detection 7: zone 1
        // has no detection and 2 lies past the end.
        if (index >= links.size() || !links[index] || index >= edited.zones.size()) continue;
        const std::int64_t detection = *links[index];
        // A decision made on the desktop wins over the phone's. The zone is skipped and logged,
        // and the other zones are still applied.
        if (!decided_on_phone(*app, detection)) {
            applog::durable(fmt::format(
                "[mobile] observation {}: zone {} was decided on the Mac, phone edit not applied",
                id, index));
            continue;
        }
        const Zone& zone = edited.zones[index];
        // A "rank" zone is stored as validated too; its genus or family shows only in the label
        // that zone_species returns.
        const std::string decision = zone.state == "rejected" ? "rejected" : "validated";
        // One write: the decision and its phone origin together.
        auto validated = validate_detection(shared, detection, zone_species(state, zone), decision,
                                            std::nullopt, DecidedBy{std::string(device_id)});
        // The first failure ends the loop; zones earlier in the list keep their new decisions.
        if (!validated)
            return std::unexpected(
                fmt::format("validate {}: {}", detection, validated.error().second.dump()));
    }
    return {};
}

Result<Response> patch_observation(ServerState& state, const Request& request) {
    auto edit = edit_of(request);
    if (!edit) return std::move(edit.error());
    const auto id = normalize_uuid(request.param("id").value_or(""));
    if (!id) return err(404, "observation_not_found", kNotFound);
    // A body that was absent, as opposed to malformed, is refused only here, so a bad id is
    // answered with 404 first.
    if (!*edit)
        return err(400, "bad_edit",
                           "expected {revision, zones: [{index, state, taxon, rank}]}");
    const Edit& change = **edit;
    if (change.revision < 1)
        return err(400, "bad_edit", "revision starts at 1 (the POST is 0)");
    // All decisions are checked before the row is read, so one bad zone refuses the whole edit and
    // nothing is changed.
    for (const ZoneEdit& zone : change.zones)
        if (auto ok = check_decision(zone.index, zone.state, zone.taxon, zone.rank); !ok)
            return err(400, "bad_edit", ok.error());
    const auto device = device_of(request);
    AppState* app = state.app();
    if (!device || !app || !app->mobile)
        return mobile_unauthorized("token_missing", "this route requires a device token");

    // The same permit that post_observation takes, held until return. It keeps another edit or
    // upload from coming between reading the revision below and writing the new one.
    rt::Semaphore::Permit permit = app->mobile->observation_permit.acquire();
    const auto row = observation_row(state, *id);
    // Another device's observation gets the same answer as an unknown id, so the reply does not
    // reveal that it exists.
    if (!row || row->device_id != device->id)
        return err(404, "observation_not_found", kSendFirst);
    // A repeated or late edit changes nothing and gets the current document: with revision 3
    // stored, 2 and 3 end here, while 4 or 7 goes on. A phone can therefore resend an edit whose
    // answer it lost.
    if (row->status == "deleted" || row->revision >= change.revision) {
        return observation_answer(state, *id);
    }
    auto obs = parse_observation(row->payload);
    if (!obs) return internal_err("internal", EDIT_NOT_SAVED, obs.error().message);
    // All indices are tested first, because the merge below uses them to access the zones
    // unchecked.
    for (const ZoneEdit& zone : change.zones)
        if (zone.index >= obs->zones.size())
            return err(400, "bad_edit",
                               fmt::format("zones[{}]: the observation has {} zone(s)", zone.index,
                                           obs->zones.size()));
    std::vector<std::size_t> indices;
    for (const ZoneEdit& zone : change.zones) {
        // Only the decision is replaced; the zone's box and suggestion stay as first sent. If an
        // index comes twice, the later entry wins.
        Zone& target = obs->zones[zone.index];
        target.state = zone.state;
        target.taxon = zone.taxon;
        target.rank = zone.rank;
        indices.push_back(static_cast<std::size_t>(zone.index));
    }
    {
        // The block ends the writer lock before apply_edit starts its own database work.
        auto writer = app->db.writer.lock();
        auto written =
            writer->execute("UPDATE mobile_observations SET payload = ?, revision = ? WHERE id = ?",
                            {observation_text(*obs), change.revision, *id});
        if (!written) return internal_err("internal", EDIT_NOT_SAVED, written.error().message);
    }
    // Before analysis there are no linked detections to change. Saving is enough then, since
    // apply_observation reads its decisions from the stored payload.
    if (row->photo_lr_id && row->status == "analysed") {
        try {
            if (auto applied = apply_edit(state, *id, device->id, *obs, indices); !applied)
                return internal_err("apply_failed", EDIT_NOT_APPLIED, applied.error());
        } catch (const std::exception& failure) {
            return internal_err("internal", EDIT_NOT_APPLIED, failure.what());
        }
        state.send_ui(DataChanged{});
    }
    applog::durable(fmt::format("[mobile] observation {} edited (revision {}, {} zone(s))", *id,
                                change.revision, change.zones.size()));
    return observation_answer(state, *id);
}

Result<Response> get_observation(ServerState& state, const Request& request) {
    const auto id = normalize_uuid(request.param("id").value_or(""));
    const auto device = device_of(request);
    if (!id || !device) return err(404, "observation_not_found", kNotFound);
    // A foreign observation reads exactly like a malformed id, with the same code and text.
    if (owner_of(state, *id) != device->id)
        return err(404, "observation_not_found", kNotFound);
    return observation_answer(state, *id);
}

} // namespace server
