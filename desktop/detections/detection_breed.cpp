// The breed of one dog detection.
#include "desktop/detections/detection_breed.hpp"

#include "core/breed/labels.hpp"
#include "core/common/text.hpp"
#include "core/journal/journal.hpp"
#include "core/keywords/effective_species.hpp"
#include "core/keywords/plans.hpp"
#include "desktop/detections/edit_file_sync.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// The values that one update writes together. Left at its defaults, it clears the stored breed and
// probability and marks the breed as not manual.
struct BreedValues {
    std::optional<std::string> breed;
    std::optional<float> probability;
    bool manual = false;
};

// The classifier's first guess from `breed_alts`; nothing stored when it cannot be read.
BreedValues breed_first_guess(const std::optional<std::string>& breed_alts) {
    if (!breed_alts) return {};
    // With exceptions turned off, malformed text yields a discarded value, tested next, instead of
    // a throw.
    auto alts = nlohmann::json::parse(*breed_alts, nullptr, false);
    // The order matters: front() may only be called once the value is known to be a non-empty
    // array.
    if (alts.is_discarded() || !alts.is_array() || alts.empty() || !alts.front().is_object())
        return {};
    const auto& first = alts.front();
    auto label = first.find("label");
    auto p = first.find("p");
    if (label == first.end() || !label->is_string() || p == first.end() || !p->is_number())
        return {};
    // For example [{"label":"Beagle","p":0.5},{"label":"Boxer","p":0.2}] gives Beagle, 0.5 and not
    // manual; later entries are ignored.
    return {label->get<std::string>(), static_cast<float>(p->get<double>()), false};
}

} // namespace

std::expected<nlohmann::json, EditFailure>
apply_detection_breed(ServerState& state, std::int64_t detection_id,
                      const std::optional<std::string>& breed) {
    AppState* app = state.app();
    if (app == nullptr) return std::unexpected(EditFailure{404, "no such detection"});

    std::optional<std::string> species;
    std::optional<std::string> breed_alts;
    {
        // This scope returns the pooled connection before the planning step below asks the pool
        // for one again.
        auto conn = app->db.interactive_pool.lock();
        // The candidates_geo list wins unless it is NULL or exactly '[]'; then candidates is used,
        // and an empty list when that is NULL too.
        auto rows = conn->execute("SELECT validated_species, state, COALESCE(NULLIF(candidates_geo, "
                                  "'[]'), candidates, '[]'), breed_alts FROM detections WHERE id = ?",
                                  {detection_id});
        // A failed query and a missing row get the same answer.
        if (!rows || rows->row_count() == 0)
            return std::unexpected(EditFailure{404, "no such detection"});
        species = keywords::effective_species(rows->get_text(0, 2).value_or("[]"),
                                              rows->get_text(0, 0),
                                              rows->get_text(0, 1).value_or(""));
        breed_alts = rows->get_text(0, 3);
    }
    // Checked before the breed name, so an unknown name on another species answers 409 and not
    // 400.
    if (!breed::is_dog(species.value_or("")))
        return std::unexpected(EditFailure{409, "not a dog"});

    BreedValues values;
    // A missing breed and one of blanks only both end up as an empty view here, which selects the
    // restore branch.
    std::string_view trimmed = breed ? common::trim_unicode(*breed) : std::string_view{};
    if (!trimmed.empty()) {
        auto known = breed::canonical_label(trimmed);
        if (!known)
            return std::unexpected(
                EditFailure{400, std::string(trimmed) + " is not a known breed"});
        // What is stored is the label canonical_label returned, not the text as typed, with full
        // probability because a person chose it.
        values = {std::move(*known), 1.0f, true};
    } else {
        // May come back empty when breed_alts is NULL or unreadable; the update then stores NULL
        // for breed and probability.
        values = breed_first_guess(breed_alts);
    }

    const KeywordInputs inputs = keyword_inputs(*app);
    std::optional<keywords::KwAction> action;
    {
        // The connection is taken before the taxonomy lock, the order the form edit keeps too;
        // reversing it in one place could deadlock.
        auto conn = app->db.interactive_pool.lock();
        std::lock_guard tax(app->taxonomy_mutex);
        const bool write_now = write_keywords_now(inputs, *conn, detection_id);
        // The row still holds the old breed at this point, so the new values are handed to the
        // plan as arguments.
        action = keywords::plan_breed_detail(*conn, detection_id, values.breed, values.probability,
                                             write_now, app->taxonomy ? &*app->taxonomy : nullptr,
                                             inputs.lang, inputs.detail);
    }

    std::optional<double> stored_probability;
    // The same widened value is stored and answered, so the reply matches the column.
    if (values.probability) stored_probability = static_cast<double>(*values.probability);
    EditFileSync files(state, action ? std::optional<std::string>(action->lr_id) : std::nullopt);
    {
        auto writer = app->db.writer.lock();
        // The OR lets keywords_written turn true but never back to false: a stored TRUE stays with
        // a plan that writes nothing, and NULL without an action becomes FALSE.
        auto updated = files.commit(
            *writer,
            "UPDATE detections SET breed = ?, breed_prob = ?, breed_manual = ?, keywords_written = "
            "COALESCE(keywords_written, FALSE) OR ? WHERE id = ?",
            {values.breed, stored_probability, values.manual, action && action->writes,
             detection_id},
            action.has_value());
        if (!updated)
            return std::unexpected(
                EditFailure{500, std::string(logged_failure("the breed could not be stored",
                                                            updated.error().message))});
        // Journaled only after a successful update and while the writer is still held.
        journal::record_change_for_detection(*writer, detection_id, "detections_changed");
    }

    // The writer's scope has ended, since routing may need the writer itself.
    files.deliver(state, action);

    nlohmann::json file_sync = nullptr;
    // Stays null in the answer when no photo id is found for the detection.
    if (auto lr_id = detection_lr_id(state, detection_id)) file_sync = file_sync_outcome(state, *lr_id);

    return nlohmann::json{
        {"breed", values.breed ? nlohmann::json(*values.breed) : nlohmann::json(nullptr)},
        {"breedManual", values.manual},
        {"breedProb", stored_probability ? nlohmann::json(*stored_probability)
                                         : nlohmann::json(nullptr)},
        {"fileSync", std::move(file_sync)},
        {"ok", true}};
}

Result<Response> handle_detection_breed(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::optional<std::string> breed = fields.text("breed");
    // Checked before the edit starts, so a body refused here changes nothing.
    if (auto done = fields.finish(); !done) return done.error().response();

    auto applied = apply_detection_breed(state, *id, breed);
    // A refused edit is still an ordinary response carrying its own status, not a failed Result.
    if (!applied)
        return Response::json(applied.error().status,
                              nlohmann::json{{"error", applied.error().message}}.dump());
    return Response::json(200, applied->dump());
}

} // namespace server
