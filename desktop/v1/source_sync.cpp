// Source sync queues the Lightroom work for a catalog the library can read by itself; photo
// removal takes out a Havrel-owned photo with its partner records.
#include "desktop/v1/source_sync.hpp"

#include "core/db/duckdb_connection.hpp"
#include "desktop/batch/dispatcher.hpp"
#include "desktop/server/app_state.hpp"
#include "desktop/server/console.hpp"
#include "desktop/server/request_readers.hpp"
#include "desktop/server/server_state.hpp"
#include "desktop/server/ui_events.hpp"
#include "desktop/sources/photo_removal.hpp"
#include "desktop/sources/removal_progress.hpp"
#include "desktop/v1/api_error.hpp"
#include "desktop/v1/frame_identity.hpp"
#include "desktop/v1/ingest_json.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace server {

namespace {

// {"photo_ids"?: [text]}: checked for its form only; the queued work does not use it.
std::optional<std::string> sync_body_refusal(std::string_view text) {
    // The body is optional, so blank text is accepted here before it can reach the parser and fail
    // there.
    if (is_blank(text)) return std::nullopt;
    auto parsed = parse_json_text(text);
    if (!parsed) return parsed.error();
    JsonFields fields(*parsed);
    (void)fields.text_list("photo_ids");
    // The list read above is thrown away, so finish() is the one place where a fault in the fields
    // turns into a refusal.
    if (auto done = fields.finish(); !done) return done.error().text;
    return std::nullopt;
}

} // namespace

// Refuses in a fixed order: body, open database, known catalog, then the self-sync verdict. The
// job is queued only after all four pass, and the 202 means queued, not finished.
Result<Response> sync_source(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    if (auto refusal = sync_body_refusal(request.body))
        return api_error(400, "bad_json", *refusal);
    AppState* app = state.app();
    if (!app) return database_not_open();
    // Declared outside the block so that both values outlive the reader they are read with.
    std::string kind;
    std::optional<std::string> path;
    {
        // The reader's scope ends with this block, so it is not held during the self-sync check
        // and the queueing below.
        auto reader = app->db.read_pool.lock();
        auto row = reader->execute(
            "SELECT COALESCE(kind, 'lightroom'), path FROM catalogs WHERE name = ?", {id});
        if (!row || row->row_count() == 0)
            return api_error(404, "source_not_found", "no catalog with this id");
        kind = row->get_text(0, 0).value_or("lightroom");
        path = row->get_text(0, 1);
    }
    const SelfSync verdict = can_self_sync(state, kind, id, path);
    // The verdict's code serves both outcomes: as "reason" in this 409 and as "via" in the 202.
    if (!verdict.can)
        return api_error_details(409, "cannot_sync",
                                     "Wrenlo cannot update this source by itself: send the frames",
                                     {{"reason", verdict.code}});
    // `id` is copied into the job because the queue call and the answer still need it.
    LightroomScope job{id, "new", lrcat::LrSelection{}, true};
    const std::uint64_t queue_id =
        state.enqueue_batch_in_chain("lr", id, std::move(job), std::nullopt);
    // Runs after the enqueue so that the new job is already in the queue when the dispatcher looks
    // for work. The answer does not depend on whether it started.
    try_dispatch_next(state);
    return Response::json(
        202,
        nlohmann::json{{"id", id}, {"queueId", queue_id}, {"scope", "new"}, {"via", verdict.code}}
            .dump());
}

Result<Response> delete_photo(ServerState& state, const Request& request) {
    const std::string id(request.param("id").value_or(""));
    // Decided on the id's text alone, before the database is touched: "hv:12" passes, while "12"
    // gets 403 even when no such photo exists.
    if (!id.starts_with("hv:"))
        return api_error(403, "not_owner",
                             "only a Havrel-owned (hv:) photo can be removed by Havrel");
    AppState* app = state.app();
    if (!app) return database_not_open();
    Removed removed;
    {
        // As every removal: views reading the library wait until the photo is gone.
        std::unique_lock gate(app->removal_gate);
        // The gate is taken before the writer. Code that needs both must keep this order, since
        // taking them the other way round could deadlock.
        auto writer = app->db.writer.lock();
        auto known = writer->execute("SELECT 1 FROM images WHERE lr_id = ?", {id});
        if (!known || known->row_count() == 0)
            return api_error(404, "photo_not_found", "no photo with this id");
        const std::string ids[] = {id};
        auto done = remove_images_by_lr_ids(*writer, ids);
        if (!done) {
            stderr_line(
                fmt::format("[wrenlo] the photo could not be removed: {}", done.error().message));
            return api_error(500, "remove_failed", "the photo could not be removed");
        }
        // Copied out of the block because the answer is built after the locks are released.
        removed = *done;
        (void)writer->execute("DELETE FROM image_render_sigs WHERE lr_id = ?", {id});
        (void)writer->execute("DELETE FROM external_refs WHERE lr_id = ?", {id});
    }
    // Reached only once the photo's rows are gone, so a 404 or 500 above leaves the thumbnails in
    // place. The files are deleted without holding the gate or the writer.
    delete_photo_thumbs(app->thumbs_dir, id);
    state.send_ui(DataChanged{});
    return Response::json(200, nlohmann::json{{"detections", removed.detections},
                                              {"photoId", id},
                                              {"removed", removed.photos}}
                                   .dump());
}

} // namespace server
