// Validation of one detection.
#include "desktop/detections/validate_detection.hpp"

#include "core/common/text.hpp"
#include "core/database/database_migrations.hpp"
#include "core/journal/journal.hpp"
#include "core/keywords/plans.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/detections/detection_form.hpp"
#include "desktop/detections/edit_file_sync.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/usage_stats.hpp"
#include "desktop/stats/iucn_store.hpp"

#include <nlohmann/json.hpp>

#include <tuple>

namespace server {
namespace {

using ValidateFailure = std::pair<int, nlohmann::json>;

// The first member is the HTTP status and the second the JSON body, which `handle_validate` sends
// unchanged.
ValidateFailure validate_error(int status, std::string message) {
    return {status, nlohmann::json{{"error", std::move(message)}}};
}

} // namespace

// The comparison is exact and case-sensitive: "validated" passes, while "Validated" and an empty
// text do not.
bool is_detection_state(std::string_view state) {
    return state == "to_review" || state == "validated" || state == "overridden" ||
           state == "rejected";
}

// This must stay a text that `is_detection_state` accepts, or every request without a "state"
// would end in a 400.
const char* default_validated_state() {
    return "validated";
}

// The steps take the locks in separate short scopes, not in one transaction, so another request
// can run between them. Nothing after the update undoes it: the later steps either leave their
// part of the answer empty or, for the form, return an error.
std::expected<nlohmann::json, ValidateFailure>
validate_detection(ServerState& state, std::int64_t detection_id,
                   const std::optional<std::string>& species, const std::string& new_state,
                   const std::optional<std::string>& form, const DecidedBy& decided_by) {
    // Any other text would be stored verbatim and the box would drop out of every state filter.
    if (!is_detection_state(new_state)) return std::unexpected(validate_error(400, "unknown state"));
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(validate_error(500, available.error().message));
    AppState* app = *available;

    // Read once, so that the keyword plan and the held count further down work from the same
    // settings.
    const KeywordInputs inputs = keyword_inputs(*app);

    std::optional<keywords::KwAction> action;
    bool keywords_written = false;
    {
        // The connection is taken before the taxonomy mutex, and both are released at the end of
        // this block, before the writer is locked. The plan is made before the update because its
        // `keywords_written` is one of the values stored there.
        auto conn = app->db.interactive_pool.lock();
        std::lock_guard tax(app->taxonomy_mutex);
        const bool write_now = write_keywords_now(inputs, *conn, detection_id);
        std::tie(action, keywords_written) = keywords::plan_validate_detail(
            *conn, detection_id, species, write_now, app->taxonomy ? &*app->taxonomy : nullptr,
            inputs.lang, inputs.detail);
    }

    std::optional<std::string> validated_taxonomy;
    // Without a species the taxonomy stays empty, so the update also clears the one left by an
    // earlier decision.
    if (species) {
        std::lock_guard tax(app->taxonomy_mutex);
        if (app->taxonomy) validated_taxonomy = app->taxonomy->validated_taxonomy_json(*species);
    }

    EditFileSync files(state, action ? std::optional<std::string>(action->lr_id) : std::nullopt);
    {
        auto writer = app->db.writer.lock();
        // One write for the decision and who made it: a phone decision never reads as the
        // desktop's, not even for a moment.
        std::string sql =
            "UPDATE detections SET state = ?, validated_species = ?, keywords_written = ?, "
            "validated_taxonomy = ?, "
            "validated_form = CASE WHEN validated_species IS NOT DISTINCT FROM ? THEN "
            "validated_form ELSE NULL END, ";
        // The values follow the order of the question marks. `species` appears twice: first as the
        // new value, then for the comparison with `validated_species`, which in an UPDATE still
        // reads the old row. Storing the same species again therefore keeps `validated_form`, a
        // different one clears it, and two NULLs count as equal.
        std::vector<db::Param> params = {new_state, species, keywords_written, validated_taxonomy,
                                         species};
        if (decided_by.phone_device) {
            sql += "validation_source = 'phone', validation_device = ? WHERE id = ?";
            params.emplace_back(*decided_by.phone_device);
        } else {
            sql += "validation_source = NULL, validation_device = NULL WHERE id = ?";
        }
        // The id goes last because both branches end in `WHERE id = ?`, after the device of a
        // phone decision.
        params.emplace_back(detection_id);
        auto updated = files.commit(*writer, sql, params, action.has_value());
        if (!updated) {
            stderr_line("[wrenlo] validation not stored: " + updated.error().message);
            return std::unexpected(validate_error(500, "the validation could not be stored"));
        }
        // Recorded under the same writer lock as the update, and reached only once that has
        // succeeded.
        journal::record_change_for_detection(*writer, detection_id, "detections_changed");
    }

    // Runs after the block above has released the writer. A failed update has already returned, so
    // no keyword change goes out for a decision that was not stored.
    files.deliver(state, action);

    // Stays empty when the query fails or no row has this id; the rarity refresh and the held
    // count are then skipped.
    std::optional<std::int64_t> image_id;
    {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT image_id FROM detections WHERE id = ?", {detection_id});
        if (rows && rows->row_count() > 0) image_id = rows->get_int64(0, 0);
        if (image_id)
            store_iucn_for_images(*writer, TaxonomyHandle{app->taxonomy_mutex, app->taxonomy},
                                  {*image_id});
    }

    // Counted only when a species was given and the plan writes no keywords itself, either for
    // lack of an action or because its `writes` is false. A rejection without a species answers 0.
    std::uint64_t keywords_held = 0;
    if (species && image_id && (!action || !action->writes))
        keywords_held = keywords_held_photos(state, {*image_id}, inputs.auto_write_keywords, false);

    nlohmann::json file_sync = nullptr;
    {
        // The writer is held only for the lookup and released before `file_sync_outcome` runs. A
        // failed query, an unmatched id or a missing `lr_id` leaves "fileSync" null.
        std::optional<std::string> lr_id;
        {
            auto writer = app->db.writer.lock();
            auto rows = writer->execute("SELECT i.lr_id FROM detections d JOIN images i ON "
                                        "i.id = d.image_id WHERE d.id = ?",
                                        {detection_id});
            if (rows && rows->row_count() > 0) lr_id = rows->get_text(0, 0);
        }
        if (lr_id) file_sync = file_sync_outcome(state, *lr_id);
    }

    // The form has to come after the update, which sets `validated_form` to NULL when the species
    // changes and would erase a form applied earlier. A form of blanks only trims to nothing and
    // is skipped.
    if (form) {
        auto trimmed = common::trim_unicode(*form);
        if (!trimmed.empty()) {
            auto applied = apply_detection_form(state, detection_id, std::string(trimmed));
            if (!applied)
                return std::unexpected(validate_error(applied.error().status,
                                                      std::move(applied.error().message)));
        }
    }

    // "validatedTaxonomy" carries the taxonomy as a JSON string, not as a nested object, so a
    // client has to parse that text itself.
    return nlohmann::json{{"fileSync", std::move(file_sync)},
                          {"keywordsHeld", keywords_held},
                          {"ok", true},
                          {"validatedTaxonomy", validated_taxonomy
                                                    ? nlohmann::json(*validated_taxonomy)
                                                    : nlohmann::json(nullptr)}};
}

void track_validation(ServerState& state, std::uint16_t status) {
    if (!enabled()) return;
    if (status < 200 || status > 299) return;
    AppState* app = state.app();
    if (app == nullptr) return;
    // The writer stays locked from reading the setting to storing it, so two validations finishing
    // together cannot both find it unset through this writer.
    auto writer = app->db.writer.lock();
    if (database_migrations::get_setting(*writer, "usage_stats_first_validation", "") == "1")
        return;
    (void)database_migrations::set_setting(*writer, "usage_stats_first_validation", "1");
    track_usage("species_validated", nlohmann::json{{"first", true}});
}

Result<Response> handle_validate(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::optional<std::string> species = fields.text("species");
    // Only an absent state gets the default; an empty text that reaches `validate_detection` is
    // refused with 400.
    std::string new_state = fields.text("state").value_or(default_validated_state());
    std::optional<std::string> form = fields.text("form");
    // None of the values read above is used until `finish` has succeeded.
    if (auto done = fields.finish(); !done) return done.error().response();

    // `decided_by` is left at its default, so a validation through this handler is stored as the
    // desktop's.
    auto answer = validate_detection(state, *id, species, new_state, form);
    if (!answer) return Response::json(answer.error().first, answer.error().second.dump());
    return Response::json(200, answer->dump());
}

Result<Response> handle_validate_tracked(ServerState& state, const Request& request) {
    Result<Response> answer = handle_validate(state, request);
    // Error answers such as a 400 get here too, as ordinary responses, and `track_validation`
    // drops them by their status. A failed `Result` has no status and is passed on uncounted.
    if (answer) track_validation(state, static_cast<std::uint16_t>(answer->status));
    return answer;
}

} // namespace server
