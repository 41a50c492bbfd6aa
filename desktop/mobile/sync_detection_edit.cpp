// The phone's correction of one detection: the species it asks for, the check against the
// phone's copy of the box, the validation as the phone's, and the photo's fresh sync row.
#include "desktop/mobile/sync_detection_edit.hpp"

#include "core/applog/applog.hpp"
#include "desktop/detections/validate_detection.hpp"
#include "desktop/mobile/mobile_clients.hpp"
#include "desktop/mobile/mobile_identify.hpp"
#include "desktop/mobile/observation_checks.hpp"
#include "desktop/mobile/sync_extract.hpp"
#include "desktop/mobile/sync_page.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/v1/api_error.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <charconv>
#include <exception>

namespace server {
namespace {

// A correction passes through three stages: the body is read into a `DetectionEdit`, the edit is
// turned into a species and a target state, and the box is written only if it still stands as it
// was read. `patch_detection` drives this, reading the box through `current_of` once for the
// checks and once more just before the write. A box that already holds the requested result skips
// the checks on the phone's copy and the write. Either way a successful answer carries the photo's
// row built afresh.
constexpr std::string_view CORRECTION_NOT_APPLIED = "the correction could not be applied";

/// What the desktop holds for the box now.
struct Current {
    std::string photo;
    std::string state; ///< "to_review" for a NULL state
    std::optional<std::string> species;
    // Compares photo, state and species together; the second read before the write relies on it to
    // notice a change in any of the three.
    bool operator==(const Current&) const = default;
};

std::optional<Current> current_of(const AppState& app, std::int64_t detection) {
    auto reader = app.db.read_pool.lock();
    auto rows = reader.conn().execute(
        "SELECT i.lr_id, COALESCE(d.state,'to_review'), d.validated_species FROM detections d "
        "JOIN images i ON i.id = d.image_id WHERE d.id = ?",
        {detection});
    // A failed read looks the same as an unknown detection, so the caller answers 404 for both.
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return Current{rows->get_text(0, 0).value_or(""), rows->get_text(0, 1).value_or("to_review"),
                   rows->get_text(0, 2)};
}

Response not_found() {
    return err(404, "detection_not_found", "no such detection");
}

Response changed_on_mac(const Current& now) {
    return api_error_details(
        409, "changed_on_mac", "this box was changed on the Mac since the phone's copy",
        {{"species", now.species ? nlohmann::json(*now.species) : nlohmann::json(nullptr)},
         {"state", now.state}});
}

std::expected<DetectionEdit, Response> edit_of(const nlohmann::json& body) {
    JsonFields fields(body);
    DetectionEdit edit;
    edit.state = fields.required_text("state");
    const auto taxon = fields.object("taxon");
    edit.rank = fields.text("rank");
    const auto expected = fields.object("expected");
    // The outer fields are judged before the nested objects are opened, so an error in them is
    // reported first.
    if (auto shaped = fields.finish(); !shaped) return std::unexpected(shaped.error().response());
    if (taxon) {
        JsonFields inner(*taxon);
        TaxonRef ref{inner.int64("taxonId"), inner.text("scientificName")};
        if (auto shaped = inner.finish(); !shaped)
            return std::unexpected(shaped.error().response());
        edit.taxon = std::move(ref);
    }
    if (expected) {
        JsonFields inner(*expected);
        Expected copy{inner.text("state"), inner.text("species")};
        if (auto shaped = inner.finish(); !shaped)
            return std::unexpected(shaped.error().response());
        edit.expected = std::move(copy);
    }
    return edit;
}

/// Whether the phone's copy still describes the box: a species difference counts only on a
/// box that holds a decided species.
bool copy_matches(const Expected& copy, const Current& now) {
    if (copy.state && *copy.state != now.state) return false;
    // A copy without a species is compared by state alone.
    if (!copy.species) return true;
    if (now.species == copy.species) return true;
    // Example: the copy says "to_review" with species A and the box is still "to_review" but now
    // suggests B. That passes, since B is no decision; had both states been "validated", the
    // difference would be a conflict.
    return now.state != "validated" && now.state != "overridden";
}

/// The photo's row of a one-photo sync page; nulls when the page cannot be built.
nlohmann::json fresh_row(const ServerState& state, const std::string& photo,
                         const std::vector<std::string>& languages) {
    // All three keys are present from the start, so each early return below still answers with the
    // full shape.
    nlohmann::json answer = {{"photo", nullptr}, {"removed", nullptr}, {"species", nullptr}};
    Plan plan;
    plan.upserts = {photo};
    Result<nlohmann::json> page = std::unexpected(Error{Errc::internal, "page not built"});
    // By this point the correction is stored or was already in place, so a page that throws must
    // not turn the answer into an error.
    try {
        page = page_json(state, plan, languages);
    } catch (const std::exception&) {
        return answer;
    }
    if (!page) return answer;
    if (auto it = page->find("photos"); it != page->end() && it->is_array() && !it->empty())
        answer["photo"] = it->front();
    if (auto it = page->find("removed"); it != page->end()) answer["removed"] = *it;
    if (auto it = page->find("species"); it != page->end()) answer["species"] = *it;
    return answer;
}

} // namespace

std::optional<std::int64_t> detection_id_of(std::string_view text) {
    // Repeated prefixes are dropped too: "det:det:42" becomes "42".
    while (text.starts_with("det:"))
        text.remove_prefix(4);
    // `from_chars` accepts a minus sign but no plus, so one plus is removed by hand. A second sign
    // is refused, otherwise "+-5" would be read as -5.
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        if (text.starts_with('-') || text.starts_with('+')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Covers overflow of 64 bits as well as trailing text: "42x" stops before the end and is
    // refused.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

std::expected<std::optional<std::string>, std::string> edit_species(const ServerState& state,
                                                                    const DetectionEdit& edit) {
    // Comes before the taxon check because a rejection needs no taxon; the empty value is a
    // success here, not an error.
    if (edit.state == "rejected") return std::nullopt;
    if (!edit.taxon) return std::unexpected(std::string("taxon required"));
    // A missing rank compares unequal to both names and is refused as well.
    if (edit.state == "rank" && edit.rank != "genus" && edit.rank != "family")
        return std::unexpected(std::string("rank must be genus or family"));
    // Reached only with a taxon, so an unknown state without one is answered with "taxon required"
    // instead.
    if (edit.state != "validated" && edit.state != "rank")
        return std::unexpected(std::string("state must be validated, rank or rejected"));
    Zone zone;
    zone.state = edit.state;
    zone.taxon = edit.taxon;
    zone.rank = edit.rank;
    // The species is worked out by `zone_species`, from a zone filled with just the state, taxon
    // and rank of this edit.
    auto species = zone_species(state, zone);
    if (!species) return std::unexpected(std::string("taxon required"));
    return species;
}

Result<Response> patch_detection(ServerState& state, const Request& request) {
    std::optional<DetectionEdit> edit;
    // Without a content type the edit stays empty and is refused only after the id was checked, so
    // a bad id answers 404 before a missing body answers 400. A malformed body, in contrast, is
    // answered before the id is looked at.
    if (request.header("content-type")) {
        auto body = read_json_body(request, RepeatedKeys::every_object);
        if (!body) return body.error().response();
        auto read = edit_of(*body);
        if (!read) return std::move(read.error());
        edit = std::move(*read);
    }
    const auto detection = detection_id_of(request.param("id").value_or(""));
    if (!detection) return not_found();
    if (!edit) return err(400, "bad_edit", "JSON body required");
    const auto device = device_of(request);
    AppState* app = state.app();
    if (!device || !app)
        return mobile_unauthorized("token_missing", "this route requires a device token");

    const auto seen = current_of(*app, *detection);
    // A box whose photo is outside the extract gets the same 404 as one that does not exist.
    if (!seen || !in_extract(state, seen->photo)) return not_found();
    auto species = edit_species(state, *edit);
    if (!species) return err(400, "bad_edit", species.error());
    // "rank" is a way of choosing the species, not a stored state: a box settled on a genus is
    // stored as "validated".
    const std::string target = edit->state == "rejected" ? "rejected" : "validated";

    // Makes a repeated request harmless: if the box is already "validated" with the species asked
    // for, a retry gets 200 even though its expected copy shows the old state. For a rejection the
    // species plays no part.
    const bool settled =
        seen->state == target && (target == "rejected" || seen->species == *species);
    if (!settled) {
        if (edit->expected && !copy_matches(*edit->expected, *seen)) return changed_on_mac(*seen);
        try {
            // The hook sits between the first read and the second, so a change it makes to the box
            // is seen by the comparison below.
            if (before_apply_for_tests) before_apply_for_tests(*detection);
            // The box read again right before the write: a desktop decision since the check wins.
            const auto now = current_of(*app, *detection);
            if (!now) return not_found();
            if (*now != *seen) return changed_on_mac(*now);
            auto validated = validate_detection(state, *detection, *species, target, std::nullopt,
                                                DecidedBy{device->id});
            if (!validated)
                return internal_err("apply_failed", CORRECTION_NOT_APPLIED,
                                    validated.error().second.dump());
        } catch (const std::exception& failure) {
            return internal_err("internal", CORRECTION_NOT_APPLIED, failure.what());
        }
        // Inside the unsettled branch, so a repeated request neither refreshes the desktop nor
        // writes to the log.
        state.send_ui(DataChanged{});
        applog::durable(fmt::format("[mobile] detection {} corrected from {} ({})", *detection,
                                    device->id, target));
    }
    // Built after the write, so the row can show the new decision.
    const auto answer = fresh_row(state, seen->photo, accept_languages(request));
    return Response::json(200,
                          answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace server
