// Restoring a deleted detection from the values the page kept: a new row under one writer hold,
// the refusals over its box lifted, then the keywords of a confirmed species and the metadata.
#include "desktop/detections/restore_detection.hpp"

#include "core/journal/journal.hpp"
#include "core/keywords/keyword_lang.hpp"
#include "core/keywords/lineage.hpp"
#include "core/keywords/plans.hpp"
#include "desktop/detections/batch_validate_steps.hpp"
#include "desktop/detections/box_edit.hpp"
#include "desktop/detections/detection_edit.hpp"
#include "desktop/detections/edit_file_sync.hpp"
#include "desktop/detections/manual_detection.hpp"
#include "desktop/ingest/preserved_boxes.hpp"
#include "desktop/keywords/keyword_routing.hpp"
#include "desktop/keywords/name_choice.hpp"
#include "desktop/metadata/metadata_routing.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"

#include <nlohmann/json.hpp>

namespace server {
namespace {

// The insert, line breaks and indentation included.
constexpr const char* kRestoreInsertSql =
    "INSERT INTO detections\n"
    "             (image_id, session_id, bbox_x, bbox_y, bbox_w, bbox_h, animal_class, state,\n"
    "              validated_species, candidates, manual, keywords_written, rtdetr_confidence)\n"
    "             VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

Response restore_answer(int status, const nlohmann::json& body) {
    return Response::json(status, body.dump());
}

// Refusals are ordinary responses with "ok" false, so the handler returns them as a value and not
// as the error side of its Result.
Response restore_refused(int status, std::string message) {
    return restore_answer(status, nlohmann::json{{"ok", false}, {"error", std::move(message)}});
}

// The comparison is exact and case-sensitive: "validated" passes, "Validated" is refused with 400.
bool restorable_state(std::string_view state) {
    return state == "to_review" || state == "validated" || state == "overridden" ||
           state == "rejected";
}

// Field reads do not stop at a bad value; finish() reports the failure, so nothing in `out` may be
// used before it has passed. "candidates" is read from the body directly because it may be of any
// JSON type, and absent or null keeps the default "[]".
Read<RestoreBody> read_restore_body(const Request& request) {
    Read<nlohmann::json> body = read_json_body(request);
    if (!body) return std::unexpected(body.error());
    JsonFields fields(*body);
    RestoreBody out;
    out.lr_id = fields.required_text("lr_id");
    const FrameBox box = read_frame_box(fields);
    out.bbox_x = box.x;
    out.bbox_y = box.y;
    out.bbox_w = box.w;
    out.bbox_h = box.h;
    // An absent class or state keeps the default of RestoreBody, while an absent species stays
    // nullopt and is stored as NULL.
    if (auto v = fields.text("animal_class")) out.animal_class = std::move(*v);
    if (auto v = fields.text("state")) out.state = std::move(*v);
    out.validated_species = fields.text("validated_species");
    out.manual = fields.boolean("manual").value_or(false);
    if (auto v = fields.number("rtdetr_confidence")) out.rtdetr_confidence = static_cast<float>(*v);
    if (auto done = fields.finish(); !done) return std::unexpected(done.error());
    // Any JSON value is kept as its compact text; a JSON string stays a string literal.
    if (auto it = body->find("candidates"); it != body->end() && !it->is_null())
        out.candidates = it->dump();
    return out;
}

// First cell of the first row; a failed statement and an empty result both give nullopt, so
// callers cannot tell them apart.
std::optional<std::int64_t> restore_int_cell(db::Connection& conn, std::string_view sql,
                                             const std::vector<db::Param>& binds) {
    auto rows = conn.execute(sql, binds);
    if (!rows || rows->row_count() == 0) return std::nullopt;
    return rows->get_int64(0, 0);
}

// The species keywords of a restored, confirmed detection, routed to its photo.
void route_restored_keywords(ServerState& state, AppState& app, const RestoreBody& body,
                             std::int64_t new_id, const std::string& lr_id) {
    // Precondition: body.validated() holds, since the species is dereferenced below without a
    // check.
    const KeywordInputs inputs = keyword_inputs(app);
    const std::string& species = *body.validated_species;
    keywords::Lineage lineage;
    std::vector<keywords::KeywordPath> thesaurus;
    {
        // The read connection is taken first, then the taxonomy mutex. `tax` points into
        // app.taxonomy and must not leave this scope; both locks are released before the action is
        // routed.
        auto conn = app.db.read_pool.lock();
        std::lock_guard tax_lock(app.taxonomy_mutex);
        const taxonomy::TaxonomyDb* tax = app.taxonomy ? &*app.taxonomy : nullptr;
        std::optional<std::string> chosen;
        // Without a name code for the language no chosen name is looked up, and the lineage calls
        // get nullopt.
        if (auto code = keywords::KeywordLang::parse(inputs.lang).name_code())
            chosen = chosen_name_for_label_on(state, tax, species, *code, conn.conn());
        // The candidates stored with the detection are tried first; the taxonomy is asked only
        // when they give no lineage and one is loaded.
        lineage = keywords::lineage_for_species_chosen(body.candidates, species, tax, inputs.lang,
                                                       inputs.detail, chosen);
        if (lineage.empty() && tax)
            lineage = keywords::lineage_from_taxonomy_chosen(*tax, species, inputs.lang,
                                                             inputs.detail, chosen);
        thesaurus = keywords::detection_thesaurus_paths(conn.conn(), new_id, species, tax);
    }
    // Either part alone is enough to route an action; with both empty the photo's keywords are
    // left alone.
    if (lineage.empty() && thesaurus.empty()) return;
    keywords::KwAction action;
    action.lr_id = lr_id;
    action.lineage = std::move(lineage);
    action.thesaurus_add = std::move(thesaurus);
    action.writes = true;
    if (before_kw_routing_for_tests) before_kw_routing_for_tests(action);
    route_kw_action(state, action, false, std::nullopt);
}

} // namespace

// A "validated" state without a species is still accepted and stored, but it counts as unconfirmed
// here: keywords_written is false and no keywords are routed.
bool RestoreBody::validated() const {
    return (state == "validated" || state == "overridden") && validated_species &&
           !validated_species->empty();
}

void lift_detection_refusals(db::Connection& conn, std::string_view lr_id, float x, float y,
                             float w, float h) {
    auto rows = conn.execute(
        "SELECT bbox_x, bbox_y, bbox_w, bbox_h FROM detection_refusals WHERE lr_id = ?", {lr_id});
    if (!rows) return;
    // boxes_overlap takes corners, not sizes: x 0.2, y 0.3, w 0.4, h 0.1 becomes (0.2, 0.3, 0.6,
    // 0.4).
    const CornerBox restored{x, y, x + w, y + h};
    for (std::size_t r = 0; r < rows->row_count(); ++r) {
        auto rx = rows->get_double(r, 0);
        auto ry = rows->get_double(r, 1);
        auto rw = rows->get_double(r, 2);
        auto rh = rows->get_double(r, 3);
        // A refusal with a NULL or unreadable coordinate cannot be compared, so it stays.
        if (!rx || !ry || !rw || !rh) continue;
        // Narrowed to float for the overlap test only. The delete binds the doubles as they were
        // read, because its equality conditions must match the stored values.
        const float fx = static_cast<float>(*rx);
        const float fy = static_cast<float>(*ry);
        const float fw = static_cast<float>(*rw);
        const float fh = static_cast<float>(*rh);
        if (!boxes_overlap(restored, CornerBox{fx, fy, fx + fw, fy + fh})) continue;
        // Every identical copy goes at once; a copy already gone deletes nothing.
        (void)conn.execute("DELETE FROM detection_refusals WHERE lr_id = ? AND bbox_x = ? AND "
                           "bbox_y = ? AND bbox_w = ? AND bbox_h = ?",
                           {lr_id, *rx, *ry, *rw, *rh});
    }
}

// The body is checked before any lock is taken. The row is then stored under a first writer hold,
// keywords and metadata are routed without that hold, and a second one journals the change. A
// refusal or error up to the insert returns before refusals, keywords or journal are touched.
Result<Response> handle_restore_detection(ServerState& state, const Request& request) {
    Read<RestoreBody> read = read_restore_body(request);
    if (!read) return read.error().response();
    const RestoreBody& body = *read;
    // Any other text would be stored as it is, and no state filter would show the box again.
    if (!restorable_state(body.state)) return restore_refused(400, "unknown state");
    Result<AppState*> available = require_app(state);
    if (!available) return std::unexpected(available.error());
    AppState* app = *available;
    // Computed once, so the keywords_written value of the new row and the decision to route
    // keywords below agree.
    const bool validated = body.validated();

    std::int64_t image_id = 0;
    std::int64_t new_id = 0;
    std::string lr_id;
    // Lives across both phases: commit() runs the insert inside the writer hold, run_writes() does
    // the routing after it.
    EditFileSync files(state, body.lr_id);
    {
        // Lookup, session, insert and reading back the id share one hold; releasing it in between
        // would let another insert take the largest id.
        auto writer = app->db.writer.lock();
        auto found =
            restore_int_cell(writer.conn(), "SELECT id FROM images WHERE lr_id = ?", {body.lr_id});
        if (!found) return restore_refused(404, "image not found");
        image_id = *found;
        const auto session_id = session_for_new_box(writer.conn(), *app, image_id);
        if (!session_id) return std::unexpected(session_id.error());
        // An absent confidence is bound as NULL, not 0. A sent one went through float, so 0.1 is
        // bound as 0.10000000149011612.
        std::optional<double> confidence;
        if (body.rtdetr_confidence) confidence = double{*body.rtdetr_confidence};
        // The 13 values are matched to the column list by position, so both must change together.
        // `validated` fills keywords_written, which is thus set before the keywords are routed.
        auto inserted = files.commit(*writer, kRestoreInsertSql,
                                     {image_id, *session_id, double{body.bbox_x},
                                      double{body.bbox_y}, double{body.bbox_w}, double{body.bbox_h},
                                      body.animal_class, body.state, body.validated_species,
                                      body.candidates, body.manual, validated, confidence},
                                     true);
        if (!inserted)
            return restore_refused(500, std::string(logged_failure("the box could not be restored",
                                                                   inserted.error().message)));
        // Only the writer inserts and it is still held: the largest id is the new row.
        new_id = restore_int_cell(writer.conn(), "SELECT MAX(id) FROM detections", {}).value_or(0);
        // If this read gives nothing, lr_id stays empty: no refusals are lifted, no metadata is
        // routed, and the journal entry goes by image id instead.
        auto key = writer->execute("SELECT lr_id FROM images WHERE id = ?", {image_id});
        if (key && key->row_count() > 0) lr_id = key->get_text(0, 0).value_or("");
        if (!lr_id.empty())
            lift_detection_refusals(writer.conn(), lr_id, body.bbox_x, body.bbox_y, body.bbox_w,
                                    body.bbox_h);
    }

    // Must come after the block above: the keyword step uses new_id on a read connection. Keywords
    // are routed before metadata.
    files.run_writes(state, [&] {
        if (validated) route_restored_keywords(state, *app, body, new_id, lr_id);
        if (!lr_id.empty()) route_metadata_with(state, lr_id, false, nullptr);
    });
    {
        // The writer is locked anew because the first hold ended before the routing.
        auto writer = app->db.writer.lock();
        if (!lr_id.empty())
            journal::record_change(writer.conn(), lr_id, journal::detections_changed);
        else
            journal::record_change_for_image(writer.conn(), image_id, journal::detections_changed);
    }
    return restore_answer(200, nlohmann::json{{"ok", true}, {"id", new_id}});
}

} // namespace server
