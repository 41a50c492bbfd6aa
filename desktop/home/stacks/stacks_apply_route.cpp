// POST "/stacks/apply": the species settled on one frame go to the other frames of its burst,
// through the batch validation, once per species.
#include "desktop/home/stacks/settled_species.hpp"
#include "desktop/home/stacks/stacks_routes.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/detections/batch_validate.hpp"
#include "desktop/home/stacks/expand_lr_ids.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <exception>
#include <set>

namespace server::stacks {
namespace {

using nlohmann::json;

// What is read before any write: the species to copy and the frames to receive them, each frame
// with the eligibility value that is handed on to the batch.
struct ApplyPlan {
    std::set<std::string> species;
    Expansion others;
};

// A system clock set before 1970 would give a negative count; it is raised to 0.
std::int64_t now_seconds() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// The distinct photos of the affected detections; failed look-ups are skipped.
std::size_t photos_of(AppState& app, const std::vector<std::int64_t>& ids) {
    // Several boxes can lie on one photo, so the ids are looked up one by one and the set keeps
    // each lr_id once. Boxes 11 and 12 on photo A and 13 on photo B give 2.
    std::set<std::string> photos;
    db::ReadGuard conn = app.db.read_pool.lock();
    for (std::int64_t id : ids) {
        auto rows = conn->execute(
            "SELECT i.lr_id FROM detections d JOIN images i ON i.id = d.image_id WHERE d.id = ?",
            {id});
        if (!rows) continue;
        for (std::size_t r = 0; r < rows->row_count(); ++r)
            if (auto lr_id = rows->get_text(r, 0)) photos.insert(*lr_id);
    }
    return photos.size();
}

} // namespace

// Takes species from validated or overridden detections only. The set drops duplicates and fixes
// an alphabetical order, which is also the order of the runs in `handle_stacks_apply`. A failed
// query gives the same empty set as a photo without a settled species.
std::set<std::string> settled_species_of(db::Connection& conn, std::string_view lr_id) {
    std::set<std::string> out;
    auto rows = conn.execute("SELECT DISTINCT d.validated_species FROM detections d JOIN images i "
                             "ON i.id = d.image_id\nWHERE i.lr_id = ? AND d.state IN "
                             "('validated','overridden') AND d.validated_species IS NOT NULL",
                             {lr_id});
    if (!rows) return out;
    for (std::size_t r = 0; r < rows->row_count(); ++r)
        if (auto species = rows->get_text(r, 0)) out.insert(std::move(*species));
    return out;
}

// Plans under a read connection, runs the batch validation once per species, and merges the runs
// into one answer. A run that fails does not stop the later ones.
Result<Response> handle_stacks_apply(ServerState& state, const Request& request) {
    Read<json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lr_id");
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    ApplyPlan plan;
    try {
        // The connection belongs to the `try` block, so it is back in the pool before the batch
        // runs start.
        db::ReadGuard conn = app->db.read_pool.lock();
        plan.species = settled_species_of(*conn, lr_id);
        std::vector<std::string> list = {lr_id};
        plan.others = expand_lr_ids(state, *conn, list);
    } catch (const std::exception&) {
        return Response::json(500, json{{"error", "plan"}}.dump());
    }
    const std::size_t frames = plan.others.size();
    // Checked before the species: a photo with no other frames gets a 200 with zeros even when
    // nothing is settled on it, and `not_identified` is kept for photos that do have frames to
    // fill.
    if (frames == 0)
        return Response::json(200, json{{"affected", json::array()},
                                        {"frames", 0},
                                        {"ok", true},
                                        {"skipped", 0},
                                        {"validated", 0}}
                                       .dump());
    if (plan.species.empty()) return Response::json(400, json{{"error", "not_identified"}}.dump());

    // The batch takes the photo ids as a list and the eligibility as the map, so the keys are
    // copied out once and reused for each species.
    std::vector<std::string> others;
    for (const auto& [photo, eligible] : plan.others)
        others.push_back(photo);
    std::vector<std::int64_t> affected;
    json not_saved = json::array();
    std::optional<std::string> failure; // the database's text of a run that saved nothing
    json applied = json::array();
    for (const std::string& species : plan.species) {
        BatchValidateBody batch;
        batch.lr_ids = others;
        batch.species = species;
        // `others` is already the result of the expansion, so the batch is told not to widen it
        // again; the eligibility found while planning goes along with it.
        batch.expand_stacks = false;
        batch.stack_eligible = plan.others;
        json result;
        try {
            Result<json> done = batch_validate_blocking(state, std::move(batch), now_seconds());
            if (!done) {
                // A later failure replaces an earlier one, and the text is used only if no run
                // changed a box.
                failure = done.error().message;
                continue;
            }
            result = std::move(*done);
        } catch (const std::exception&) {
            continue; // a failed run contributes nothing
        }
        // Collected before the check for empty ids, so a run that changed nothing still reports
        // the boxes it could not write.
        if (auto it = result.find("notSaved"); it != result.end() && it->is_array())
            not_saved.insert(not_saved.end(), it->begin(), it->end());
        std::vector<std::int64_t> ids;
        if (auto it = result.find("affected"); it != result.end() && it->is_array())
            for (const json& id : *it)
                if (id.is_number_integer()) ids.push_back(id.get<std::int64_t>());
        // A run without changed boxes adds no entry to `applied`, which therefore lists only
        // species that reached at least one box.
        if (ids.empty()) continue;
        auto taxonomy = result.find("validatedTaxonomy");
        applied.push_back({{"species", species},
                           {"taxonomy", taxonomy != result.end() ? *taxonomy : json(nullptr)},
                           {"ids", ids}});
        affected.insert(affected.end(), ids.begin(), ids.end());
    }
    // One successful run is enough for a 200 answer. The error answer needs both an empty
    // `affected` and a recorded failure; with no failure, an empty result is a normal answer with
    // `validated` 0.
    if (affected.empty() && failure)
        return failed_answer("the species could not be saved on the other frames; nothing was "
                             "changed",
                             *failure);
    // Counted over all runs together, so a frame that received two species counts once. With 4
    // frames of which 2 were changed, `validated` is 2 and `skipped` is 4 - 2 = 2.
    const std::size_t validated = photos_of(*app, affected);
    json answer{
        {"affected", affected},
        {"applied", std::move(applied)},
        {"frames", frames},
        {"ok", true},
        {"skipped", static_cast<std::int64_t>(frames) - static_cast<std::int64_t>(validated)},
        {"validated", validated}};
    if (!not_saved.empty()) answer["notSaved"] = std::move(not_saved);
    return Response::json(200, answer.dump());
}

} // namespace server::stacks
