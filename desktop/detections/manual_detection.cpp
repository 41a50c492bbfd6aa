// A hand-drawn box: the row is written under one writer hold (session choice, insert, id), the
// analyses follow from the stored thumbnail and never change the answer.
#include "desktop/detections/manual_detection.hpp"

#include "core/database/row_writers.hpp"
#include "core/journal/journal.hpp"
#include "desktop/detections/box_edit.hpp"
#include "desktop/ingest/identify_session.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

#include <exception>

namespace server {
namespace {

// A failed query, no row and a NULL cell all give nothing, so the caller simply moves on to its
// next choice.
std::optional<std::int64_t> manual_int_cell(db::Connection& conn, std::string_view sql,
                                            std::int64_t id) {
    auto rows = conn.execute(sql, {id});
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

} // namespace

// Tries the photo's own session, then one of its boxes' sessions, the current identify session,
// the newest session, and at last a new one. A photo without a session but with a box in session 7
// gets 7, even while session 9 is current. It may insert a session, so `conn` has to be the
// writer, held until the box is stored.
Result<std::int64_t> session_for_new_box(db::Connection& conn, AppState& app,
                                         std::int64_t image_id) {
    if (auto own = manual_int_cell(conn, "SELECT session_id FROM images WHERE id = ?", image_id))
        return *own;
    // Without an order, which session is taken is open when the photo's boxes belong to several.
    if (auto boxes = manual_int_cell(
            conn,
            "SELECT session_id FROM detections WHERE image_id = ? AND session_id IS NOT NULL "
            "LIMIT 1",
            image_id))
        return *boxes;
    auto current = app.identify_session.with([](const IdentifySession& s) {
        return s.catalog ? std::optional<std::int64_t>(s.id) : std::nullopt;
    });
    // The id comes from memory, so its row is looked up first: a session deleted meanwhile must
    // not be given to a new box.
    if (current && manual_int_cell(conn, "SELECT id FROM sessions WHERE id = ?", *current))
        return *current;
    auto newest = conn.query("SELECT MAX(id) FROM sessions");
    // MAX over an empty table still returns one row, holding NULL. The row count alone therefore
    // does not show that a session exists; the empty cell is what leads on to opening one.
    if (newest && newest->row_count() > 0)
        if (auto id = newest->get_int64(0, 0)) return *id;
    // No session at all yet: open one for the photo's catalog, as an import does.
    auto catalog = conn.execute("SELECT catalog FROM images WHERE id = ?", {image_id});
    std::string name(UNCLASSIFIED_CATALOG);
    // The default name stays when the catalog cannot be read, is NULL or is empty.
    if (catalog && catalog->row_count() > 0)
        if (auto text = catalog->get_text(0, 0); text && !text->empty()) name = *text;
    auto opened = database_migrations::insert_session(conn, name);
    if (!opened)
        return fail(Errc::conflict, "no session for this photo: " + opened.error().message);
    return *opened;
}

// Works in three steps: the box is stored under the writer, the analyses run with that hold
// released, and the journal entry takes the writer again. Image work thus does not keep other
// writes waiting.
Result<Response> handle_detection_manual(ServerState& state, const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return body.error().response();
    JsonFields fields(*body);
    const std::string lr_id = fields.required_text("lr_id");
    const FrameBox box = read_frame_box(fields);
    if (auto done = fields.finish(); !done) return done.error().response();
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;

    std::int64_t image_id = 0;
    std::int64_t new_id = 0;
    {
        auto guard = app->db.writer.lock();
        auto photo = guard->execute("SELECT id FROM images WHERE lr_id = ?", {lr_id});
        std::optional<std::int64_t> found;
        if (photo && photo->row_count() > 0) found = photo->get_int64(0, 0);
        // An unknown lr_id and a lookup that failed both end here, before anything is written.
        if (!found)
            return Response::json(
                404, nlohmann::json{{"ok", false}, {"error", "image not found"}}.dump());
        image_id = *found;
        const auto session_id = session_for_new_box(guard.conn(), *app, image_id);
        if (!session_id) return std::unexpected(session_id.error());
        // The confidence of 1.0 keeps a hand-drawn box at or above any detector floor up to 1.0,
        // and the empty candidates array leaves it without a species proposal until it is
        // classified.
        auto inserted = guard->execute(
            "INSERT INTO detections (image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h, "
            "animal_class, state, candidates, manual, keywords_written, rtdetr_confidence) "
            "VALUES (?, ?, ?, ?, ?, ?, 'manual', 'to_review', '[]', TRUE, FALSE, 1.0)",
            {image_id, *session_id, double{box.x}, double{box.y}, double{box.w}, double{box.h}});
        if (!inserted) {
            // The database's text names the statement: the log keeps it, the page a sentence.
            stderr_line("[wrenlo] the box could not be added: " + inserted.error().message);
            return Response::json(
                500, nlohmann::json{{"ok", false}, {"error", "the box could not be added"}}.dump());
        }
        // Only the writer inserts and it is still held: the largest id is the new row.
        auto newest = guard->query("SELECT MAX(id) FROM detections");
        if (newest && newest->row_count() > 0) new_id = newest->get_int64(0, 0).value_or(0);
    }

    // The row is stored and answered for: its analyses never change the answer.
    try {
        // Without a stored thumbnail both analyses are skipped and the box stays as inserted.
        if (auto image = stored_thumbnail_image(state, image_id, lr_id)) {
            refresh_box_analyses(state, lr_id, *image, std::nullopt);
            (void)classify_box_from_image(state, *image, new_id, box, false);
        }
    } catch (const std::exception&) {
    }
    {
        // Outside the try and after it, so the change is recorded even when an analysis threw, and
        // not before the analyses have ended.
        auto guard = app->db.writer.lock();
        journal::record_change_for_image(guard.conn(), image_id, "detections_changed");
    }
    return Response::json(200, nlohmann::json{{"ok", true}, {"id", new_id}}.dump());
}

} // namespace server
