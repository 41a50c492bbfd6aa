// The regional form of one detection.
#include "desktop/detections/detection_form.hpp"

#include "core/common/text.hpp"
#include "core/journal/journal.hpp"
#include "core/keywords/plans.hpp"
#include "core/taxonomy/taxonomy_db.hpp"
#include "desktop/detections/edit_file_sync.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"

#include <nlohmann/json.hpp>

namespace server {

std::expected<nlohmann::json, EditFailure>
apply_detection_form(ServerState& state, std::int64_t detection_id,
                     const std::optional<std::string>& form) {
    AppState* app = state.app();
    if (app == nullptr) return std::unexpected(EditFailure{404, "no such detection"});

    // Stays empty for a missing or blank form, which makes the update below set validated_form to
    // NULL.
    std::optional<std::string> new_form;
    if (form) {
        auto trimmed = common::trim_unicode(*form);
        if (!trimmed.empty()) new_form = std::string(trimmed);
    }

    std::optional<std::string> species;
    std::string stored_state;
    {
        auto conn = app->db.interactive_pool.lock();
        auto rows = conn->execute("SELECT validated_species, state FROM detections WHERE id = ?",
                                  {detection_id});
        // A failed query is answered like a missing row.
        if (!rows || rows->row_count() == 0)
            return std::unexpected(EditFailure{404, "no such detection"});
        species = rows->get_text(0, 0);
        stored_state = rows->get_text(0, 1).value_or("");
    }
    // Clearing a form passes through this check too, so it also needs a confirmed species. A
    // species with any state other than these two is refused.
    if (!species || (stored_state != "validated" && stored_state != "overridden"))
        return std::unexpected(EditFailure{409, "confirm the species first"});

    // Skipped when clearing, which therefore works without a loaded taxonomy.
    if (new_form) {
        bool known = false;
        {
            // Held for the lookup only. It must be released before the planning step, which takes
            // a connection first and then this lock again.
            std::lock_guard tax(app->taxonomy_mutex);
            // Without a loaded taxonomy no form counts as known, so naming one answers 400.
            known = app->taxonomy && app->taxonomy->is_form_of(*new_form, *species);
        }
        if (!known)
            return std::unexpected(EditFailure{400, *new_form + " is not a form of " + *species});
    }

    const KeywordInputs inputs = keyword_inputs(*app);
    std::optional<keywords::KwAction> action;
    {
        // A database connection before the taxonomy lock, as every other holder takes them.
        auto conn = app->db.interactive_pool.lock();
        std::lock_guard tax(app->taxonomy_mutex);
        const bool write_now = write_keywords_now(inputs, *conn, detection_id);
        // Planned before the update, so the new form is passed in; the row still has the old one.
        action = keywords::plan_form_detail(*conn, detection_id, new_form, write_now,
                                            app->taxonomy ? &*app->taxonomy : nullptr,
                                            inputs.lang, inputs.detail);
    }

    // The photo id comes from the plan; without an action none is given.
    EditFileSync files(state, action ? std::optional<std::string>(action->lr_id) : std::nullopt);
    {
        auto writer = app->db.writer.lock();
        // A keywords_written that is already TRUE survives whatever the plan says; otherwise it
        // becomes TRUE only when the action writes.
        auto updated =
            files.commit(*writer,
                         "UPDATE detections SET validated_form = ?, keywords_written = "
                         "COALESCE(keywords_written, FALSE) OR ? WHERE id = ?",
                         {new_form, action && action->writes, detection_id}, action.has_value());
        if (!updated) {
            // The database's text goes to the console, while the caller gets a fixed message.
            stderr_line("[wrenlo] detection form not stored: " + updated.error().message);
            return std::unexpected(EditFailure{500, "the form could not be stored"});
        }
        // Reached only once the update succeeded, under the same hold of the writer.
        journal::record_change_for_detection(*writer, detection_id, "detections_changed");
    }

    // Comes after the writer's scope, because routing may lock the writer itself.
    files.deliver(state, action);

    if (auto lr_id = detection_lr_id(state, detection_id)) return file_sync_outcome(state, *lr_id);
    // A JSON null is still a success: the form is stored, but no photo id was found to report on.
    return nlohmann::json(nullptr);
}

} // namespace server
