// One detection's keywords delivered on demand, with the photo's fields following.
#include "desktop/detections/detection_keywords.hpp"

#include "core/common/text.hpp"
#include "core/keywords/keyword_detail.hpp"
#include "core/keywords/kw_action.hpp"
#include "core/keywords/photo_lineages.hpp"
#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/metadata/file_sync.hpp"
#include "desktop/keywords/keyword_lang.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/metadata/own_writes.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

namespace server {

namespace {

Response detection_keywords_answer(std::string_view target, std::string_view status) {
    return Response::json(
        200, nlohmann::json{{"fileSync", {{"status", status}, {"target", target}}}, {"ok", true}}
                 .dump());
}

} // namespace

// Works in three stages: find the photo's `lr_id`, build one keyword action, then route it by the
// kind of target the photo has. The keywords go first and the photo's other fields follow, and the
// answer reports how far that got.
Result<Response> handle_detection_keywords(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    std::vector<std::string> posted = fields.required_text_list("keywords");
    std::optional<std::string> species = fields.text("species");
    if (auto done = fields.finish(); !done) return done.error().response();

    if (posted.empty())
        return Response::json(200, nlohmann::json{{"ok", true}, {"skipped", true}}.dump());
    // Shared by every way the lookup can come up empty: no open app, a failed read, no joined row,
    // or a photo without an `lr_id`.
    const Response not_found =
        Response::json(404, nlohmann::json{{"error", "detection not found"}}.dump());
    AppState* app = state.app();
    if (app == nullptr) return not_found;

    // The inner block gives the writer back before it is locked again for the species lookup and
    // before any routing starts.
    std::string lr_id;
    {
        auto writer = app->db.writer.lock();
        auto rows = writer->execute("SELECT i.lr_id FROM detections d JOIN images i ON i.id = "
                                    "d.image_id WHERE d.id = ?",
                                    {*id});
        if (!rows || rows->row_count() == 0) return not_found;
        auto found = rows->get_text(0, 0);
        if (!found) return not_found;
        lr_id = std::move(*found);
    }

    keywords::KwAction action;
    action.lr_id = lr_id;
    // The posted keywords are the fallback. They are replaced only when a species is given and a
    // non-empty lineage can be computed for it.
    action.lineage = posted;
    action.writes = true;
    if (species && !common::trim_unicode(*species).empty()) {
        // Language and detail level are read before the two locks below, which keeps the settings
        // access out of the locked section.
        const std::string spec = keyword_lang(state);
        const keywords::KeywordDetail detail = keywords::KeywordDetail::from_setting(
            app->settings.with([](const ServerSettings& s) { return s.keyword_detail; }));
        auto writer = app->db.writer.lock();
        // The writer is locked first and the taxonomy second; code that needs both must keep this
        // order or risk a deadlock. `tax` points into the shared taxonomy, so it may be used only
        // while this lock is held. It is null when no taxonomy is open.
        std::lock_guard tax_lock(app->taxonomy_mutex);
        const taxonomy::TaxonomyDb* tax = app->taxonomy ? &*app->taxonomy : nullptr;
        keywords::Lineage computed =
            keywords::lineage_for_detection(writer.conn(), *id, *species, tax, spec, detail);
        if (!computed.empty()) action.lineage = std::move(computed);
        action.thesaurus_add = keywords::detection_thesaurus_paths(writer.conn(), *id, *species, tax);
    }

    const FileTarget target = file_target_any(state, lr_id);
    switch (target.kind) {
    case FileTargetKind::sidecar:
    case FileTargetKind::image: {
        const bool automatic =
            app->settings.with([](const ServerSettings& s) { return s.auto_write_keywords; });
        // Sampled before the file step runs, so that a failure afterwards can tell a photo that
        // was already waiting from one that this request put there.
        const bool was_pending = file_sync_is_pending(state, lr_id);
        const bool reached = file_step_reached(state, lr_id, [&] {
            if (before_kw_routing_for_tests) before_kw_routing_for_tests(action);
            route_kw_action(state, action, true, std::nullopt);
            route_metadata_with(state, lr_id, true, nullptr);
        });
        std::string_view status = "written";
        if (!reached) {
            // The same unreached file is "pending" when automatic keyword writing is on and
            // "failed" when it is off.
            status = automatic ? "pending" : "failed";
            // With writing off the photo is not left in the backlog it was not in before.
            if (!automatic && !was_pending) clear_file_sync_pending(state, lr_id);
        } else {
            // The photo's whole state reached the file: nothing of it waits any more.
            clear_file_sync_pending(state, lr_id);
            // Marked only after the file was reached, so a detection whose write did not get
            // through stays unmarked.
            mark_detection_keywords_written(state, *id);
        }
        return detection_keywords_answer(file_target_text(target.kind), status);
    }
    case FileTargetKind::lightroom: {
        // In this branch the mark is set before routing, and it does not depend on whether the
        // catalog can be reached at the moment.
        mark_detection_keywords_written(state, *id);
        route_kw_action(state, action, false, std::nullopt);
        route_metadata_with(state, lr_id, true, nullptr);
        // The target is resolved again because its availability may have changed while the action
        // was routed. The fresh value decides between "sent" and "pending".
        const FileTarget after = file_target_any(state, lr_id);
        return detection_keywords_answer("lightroom", after.available ? "sent" : "pending");
    }
    case FileTargetKind::none: break;
    }
    // Apple Photos items get nothing in this build, so the detection stays unmarked.
    if (file_consent_needed(state, lr_id)) return detection_keywords_answer("image", "consent");
    return detection_keywords_answer("none", "none");
}

} // namespace server
