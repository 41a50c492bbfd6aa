// Deleting one detection: the keyword plan is made while the row still exists, the row goes, a
// detector box leaves a refusal behind, and the planned removal is routed once the writer is free.
#include "desktop/detections/delete_detection.hpp"

#include "core/applog/applog.hpp"
#include "core/journal/journal.hpp"
#include "core/keywords/plans.hpp"
#include "desktop/detections/detection_edit.hpp"
#include "desktop/detections/edit_file_sync.hpp"
#include "desktop/lightroom/lr_identity.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/http_error.hpp"
#include "desktop/server/request_readers.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace server {
namespace {

// What the deletion reads of the row before it goes.
struct DeletedRow {
    std::string lr_id;
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    bool manual = false;
};

std::optional<DeletedRow> row_before_delete(db::Connection& conn, std::int64_t id) {
    auto rows = conn.execute(
        "SELECT i.lr_id, d.bbox_x, d.bbox_y, d.bbox_w, d.bbox_h, COALESCE(d.manual, FALSE) "
        "FROM detections d JOIN images i ON i.id = d.image_id WHERE d.id = ?",
        {id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    auto lr_id = rows->get_text(0, 0);
    auto x = rows->get_double(0, 1);
    auto y = rows->get_double(0, 2);
    auto w = rows->get_double(0, 3);
    auto h = rows->get_double(0, 4);
    auto manual = rows->get_bool(0, 5);
    if (!lr_id || !x || !y || !w || !h || !manual) return std::nullopt;
    return DeletedRow{std::move(*lr_id),      static_cast<float>(*x), static_cast<float>(*y),
                      static_cast<float>(*w), static_cast<float>(*h), *manual};
}

} // namespace

void record_detection_refusal(db::Connection& conn, std::string_view lr_id, float x, float y,
                              float w, float h) {
    auto inserted =
        conn.execute("INSERT INTO detection_refusals (lr_id, bbox_x, bbox_y, bbox_w, bbox_h) "
                     "VALUES (?, ?, ?, ?, ?)",
                     {lr_id, double{x}, double{y}, double{w}, double{h}});
    // The deletion itself stands; only a later re-analysis may bring the box back.
    if (!inserted)
        applog::durable(fmt::format("[detections] refusal of a deleted box of {} not stored: {}",
                                    applog::escape_control(lr_id),
                                    applog::escape_control(inserted.error().message)));
}

Result<Response> handle_delete_detection(ServerState& state, const Request& request) {
    Read<std::int64_t> id = read_path_id(request);
    if (!id) return id.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    const KeywordInputs inputs = keyword_inputs(*app);

    std::optional<keywords::KwAction> action;
    EditFileSync files(state, detection_lr_id(state, *id));
    {
        auto writer = app->db.writer.lock();
        {
            // Planned before the row goes, so the plan still sees it and its siblings.
            std::lock_guard tax(app->taxonomy_mutex);
            action = keywords::plan_delete_detail(writer.conn(), *id,
                                                  app->taxonomy ? &*app->taxonomy : nullptr,
                                                  inputs.lang, inputs.detail);
        }
        const std::optional<DeletedRow> row = row_before_delete(writer.conn(), *id);
        auto deleted =
            files.commit(*writer, "DELETE FROM detections WHERE id = ?", {*id}, action.has_value());
        if (!deleted) return failed_answer("the box could not be deleted", deleted.error().message);
        if (row) {
            // A hand-drawn box was never proposed by the detector: nothing to refuse.
            if (!row->manual)
                record_detection_refusal(writer.conn(), row->lr_id, row->x, row->y, row->w, row->h);
            journal::record_change(writer.conn(), row->lr_id, journal::detections_changed);
        }
    }

    // Routing may take the writer itself.
    files.deliver(state, action);
    return Response::json(200, nlohmann::json{{"ok", true}}.dump());
}

} // namespace server
